// The GoogleTest fixture of tests that run modules on the firmware
// simulator: every test starts from a fresh simulator.
#pragma once
#include <Simulator/FirmwareSimulator.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace fwsim {

class SimulatorTest : public ::testing::Test {
protected:
  // The host build of the module Name: ${CMAKE_BINARY_DIR}/modules/<Name>.so.
  static std::string ModulePath(std::string_view Name) {
    return std::string(FWSIM_MODULE_DIR) + "/" + std::string(Name) + ".so";
  }

  ImageRun RunDriver(std::string_view Name, std::initializer_list<ProtocolOnHandle> Extra = {}) {
    return Sim.RunImage(ModulePath(Name), ImageType::Driver, Extra);
  }
  ImageRun RunApplication(std::string_view Name, std::initializer_list<ProtocolOnHandle> Extra = {}) {
    return Sim.RunImage(ModulePath(Name), ImageType::Application, Extra);
  }

  FirmwareSimulator Sim;
};

} // namespace fwsim
