# The firmware started Vornak itself (-kernel), before the shell and with no
# shell parameters: it printed nothing. From the shell it runs as usual.
Vornak.efi
