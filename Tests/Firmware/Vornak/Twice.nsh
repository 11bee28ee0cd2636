# Vornak only reads the counter: a second run shows the same.
load Quellan.efi
Vornak.efi
Vornak.efi
