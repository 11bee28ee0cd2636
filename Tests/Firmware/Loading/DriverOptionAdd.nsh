# Boot 1: the shell's bcfg adds Quellan as driver option 0 (Driver0000 and
# DriverOrder). Nothing loads it in this boot.
bcfg driver add 0 FS0:\Quellan.efi "Quellan, Print9Protocol driver"
bcfg driver dump
dmpstore DriverOrder
dmpstore Driver0000
Vornak.efi
