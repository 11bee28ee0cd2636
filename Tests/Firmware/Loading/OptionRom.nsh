# Quellan.rom is the e1000's expansion ROM; FS0: holds no Quellan.efi. The PCI
# bus driver dispatched it before the shell: Vornak finds it with no load, and
# Borvik's interrupt is counted.
Vornak.efi
Borvik.efi
Vornak.efi
dh -p F05976EF-83F1-4F3D-8619-F7595D41E561
