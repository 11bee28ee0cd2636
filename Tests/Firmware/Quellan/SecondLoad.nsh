# A second load finds vector 65 taken: the driver reports it, the load fails,
# and the first instance's interface is still the only one installed.
load Quellan.efi
load Quellan.efi
dh -p F05976EF-83F1-4F3D-8619-F7595D41E561
