# Quellan is a plain boot-service driver with no unload function, so the
# shell's unload answers Unsupported and the image stays: its interface and
# its vector-65 handler keep serving.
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
