# Without Quellan the lookup fails: one line, and the run still succeeds.
Vornak.efi
echo %lasterror%
