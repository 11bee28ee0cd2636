# The typical use, from a fresh boot: the driver is loaded, the
# client shows the counter at 1984, three software interrupts raise it, and the
# client shows 1987.
load Quellan.efi
Vornak.efi
Borvik.efi
Borvik.efi
Borvik.efi
Vornak.efi
