# Borvik before Quellan is loaded: its line is printed, the interrupt with no
# handler registered does no harm (Borvik still ends with success) and is not
# counted. After the load each run counts once, and Vornak only reads the
# counter: two runs in a row show the same.
Borvik.efi
echo %lasterror%
Vornak.efi
load Quellan.efi
Vornak.efi
Borvik.efi
Vornak.efi
Vornak.efi
