# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The rig: Debian's OVMF and U-Boot under QEMU, OVMF under Bochs, the debug
helper, the image readers.

Imported by name from the source root, which is the PYTHONPATH (ctest sets it
for every test, scripts/lib/common.sh for the commands), e.g.
`from Rig import ovmf_run`, `from Rig.Debug import frame_layout`. A runner is
started as `python3 Rig/ovmf_run.py ...` with that PYTHONPATH, or as
`python3 -m Rig.ovmf_run ...` from the root.

    kit_run.py       the command uefi-kit-run (launcher: uefi-kit-run): a
                     boot on any of the three firmware, through its runner;
                     KitBootTest.cmake declares such a boot as a ctest test
    ovmf_run.py      OVMF runner: its command line and its runs of boots
    ovmf_machine.py  an OVMF machine (Machine, Firmware), QEMU's command, a
                     boot, the transcript of OVMF's console
    ovmf_store.py    the cached variable store and its lock
    tpm.py           the TPM stand-in (a context manager)
    uboot_run.py     U-Boot runner
    bochs_run.py     Bochs runner: OVMF on a second CPU emulator, Bochs's
                     configuration, its run and its exit message
    runner.py        the run every runner's boots go through (the firmware's
                     part plugs in: its staging, boot, transcript, problems):
                     common options, progress, the staging folder, the
                     verdict and the exit statuses, the interactive run (the
                     terminal restored), signals and errors
    processes.py     the emulators' processes: started in a group that dies
                     with the runner, killed with the group
    qemu_console.py  QEMU on a serial pipe: the loop, the time limit
    transcript.py    console text, expected lines and their placeholders, the diff
    limits.py        the time limits, from limits.json (read by CMake too)
    measure_boot.py  boot times to the shell (scripts/report --boot)
    Debug/           the debug helper behind scripts/debug, gdb's commands
    ImageReaders/    checks on the built images' code
"""
