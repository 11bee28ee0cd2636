# A fresh load of the driver succeeds without any report and leaves the
# interface installed on one handle.
load Quellan.efi
dh -p F05976EF-83F1-4F3D-8619-F7595D41E561
