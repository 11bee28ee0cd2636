# A second load of Quellan while Print9Holder holds every new Print9Protocol
# instance open BY_DRIVER: registration finds vector 65 taken, the withdrawal
# cannot uninstall the held interface, so the entry succeeds and the image
# stays loaded under it. Print9SlotOwners then finds every slot of both
# instances inside a loaded image and calls each ShowCounter; Vornak serves.
load Quellan.efi
load Print9Holder.efi
load Quellan.efi
dh -p F05976EF-83F1-4F3D-8619-F7595D41E561
Print9SlotOwners.efi
echo %lasterror%
Vornak.efi
