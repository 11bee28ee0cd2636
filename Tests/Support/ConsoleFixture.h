// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug library and the table libraries under test write through gST to
// the simulator's console; the fixture points gST there and clears the
// tables the libraries keep afterwards.
#pragma once
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Simulator/SimulatorTest.h>

#include <string>

class ConsoleFixture : public fwsim::SimulatorTest {
protected:
  ConsoleFixture() {
    gST = Sim.SystemTable();
  }
  ~ConsoleFixture() override {
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
  }

  // Everything written to the console, as UTF-8.
  std::string Text() {
    return Sim.ConOut().TranscriptUtf8();
  }
};
