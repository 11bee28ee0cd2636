# Boot 2, same variables: the boot manager loaded Quellan before the shell.
# Vornak finds it with no load; a load on top finds vector 65 taken and fails,
# and the first instance keeps counting. Then the option is removed.
Vornak.efi
load Quellan.efi
Borvik.efi
Vornak.efi
dh -p F05976EF-83F1-4F3D-8619-F7595D41E561
bcfg driver rm 0
