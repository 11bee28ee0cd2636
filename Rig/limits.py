# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The rig's time limits, seconds, from limits.json beside this file: the one
source, which the firmware tests' CMake reads as well
(Tests/Firmware/FirmwareTest.cmake) to set ctest's limits past the runners'."""

import json
import os

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "limits.json"), encoding="utf-8") as _limits:
    LIMITS = json.load(_limits)


def limit(rig, name):
    """The limit `name` of `rig` ("ovmf", "uboot", "bochs"), seconds."""
    return LIMITS[rig][name]
