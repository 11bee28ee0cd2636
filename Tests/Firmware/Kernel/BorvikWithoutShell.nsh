# Borvik was started by the firmware itself (-kernel), before the shell and
# before Quellan: it printed its line first, and its interrupt, with no handler
# registered, did no harm and is not counted.
load Quellan.efi
Vornak.efi
