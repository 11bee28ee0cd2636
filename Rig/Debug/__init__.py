# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Source-level debugging of the images on OVMF: the helper behind scripts/debug
(ovmf_debug), gdb's commands (efi_gdb) and what they share."""
