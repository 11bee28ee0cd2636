# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The rig: Debian's OVMF and U-Boot under QEMU, the debug helper, the image
readers. Imported by name from the source root (PYTHONPATH is the root: ctest
sets it for the tests, scripts/lib/common.sh for the commands), e.g.
`from Rig import ovmf_run`, `from Rig.Debug import frame_layout`."""
