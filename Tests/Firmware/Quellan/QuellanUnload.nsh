# Quellan is a plain boot-service driver, not a UEFI Driver Model one: the
# shell's drivers command does not list it, and it has no unload function, so
# unload answers Unsupported and the image stays. Its interface and its
# vector-65 handler keep serving.
#
# B5 is the handle the shell gives Quellan's image in this rig (every image of
# the boot before it is the firmware's own); dh shows it before unload uses it.
load Quellan.efi
Vornak.efi
Borvik.efi
Vornak.efi
dh B5
unload -n B5
echo %lasterror%
Borvik.efi
Vornak.efi
