# Started by a plain loader, with no shell parameters on its handle, Vornak
# ends with status -1 and prints nothing, Quellan loaded or not.
VornakLauncher.efi
load Quellan.efi
VornakLauncher.efi
