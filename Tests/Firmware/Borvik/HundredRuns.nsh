# Borvik run 100 times by a shell loop, each run a fresh start of the image:
# every run prints its line and counts once. The loop runs with echo off, so
# the transcript holds only what Borvik printed.
load Quellan.efi
echo -off
for %a run (1 100)
  Borvik.efi
endfor
echo -on
Vornak.efi
