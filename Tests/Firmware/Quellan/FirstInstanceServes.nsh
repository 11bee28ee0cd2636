# After a failed second load the first instance still serves: its handler
# counts Borvik's interrupt and its ShowCounter shows it, through the one
# interface that is installed.
load Quellan.efi
load Quellan.efi
Borvik.efi
Vornak.efi
dh -p F05976EF-83F1-4F3D-8619-F7595D41E561
