# Boot 3, same variables: no option, so no Quellan and no interface.
Vornak.efi
dh -p F05976EF-83F1-4F3D-8619-F7595D41E561
bcfg driver dump
dmpstore DriverOrder
dmpstore Driver0000
