// SPDX-License-Identifier: BSD-2-Clause-Patent
// The GoogleTest fixture of every test that runs on the firmware simulator:
// each test starts from a fresh simulator and finds the host build of a
// module by its name alone.
#pragma once
#include <Simulator/FirmwareSimulator.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace fwsim {

class SimulatorTest : public ::testing::Test {
protected:
  explicit SimulatorTest(SimulatorOptions Options = {}) : Sim(Options) {}

  // The host build of the module Name: ${CMAKE_BINARY_DIR}/modules/<Name>.so,
  // where every module a test runs is built.
  static std::string ModulePath(std::string_view Name) {
    return std::string(FWSIM_MODULE_DIR) + "/" + std::string(Name) + ".so";
  }

  ImageRun RunDriver(std::string_view Name, const std::vector<ProtocolOnHandle> &Extra = {}) {
    return Sim.RunImage(ModulePath(Name), ImageType::Driver, Extra);
  }
  ImageRun RunApplication(std::string_view Name, const std::vector<ProtocolOnHandle> &Extra = {}) {
    return Sim.RunImage(ModulePath(Name), ImageType::Application, Extra);
  }

  FirmwareSimulator Sim;
};

} // namespace fwsim
