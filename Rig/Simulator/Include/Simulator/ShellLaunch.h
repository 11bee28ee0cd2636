// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a shell hands an application it starts, for tests on the simulator:
// the arguments in UCS-2, as the shell parameters protocol or as the older
// shell's interface on the image handle.
#pragma once
#include <Simulator/FirmwareSimulator.h>
#include <Protocol/ShellInterface.h>
#include <Protocol/ShellParameters.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace fwsim {

inline constexpr EFI_GUID kShellParametersGuid = EFI_SHELL_PARAMETERS_PROTOCOL_GUID;
inline constexpr EFI_GUID kShellInterfaceGuid = SHELL_INTERFACE_PROTOCOL_GUID;

class ShellLaunch {
public:
  ShellLaunch(std::initializer_list<std::u16string> Arguments) : Text(Arguments) {
    for (std::u16string &Argument : Text) {
      Argv.push_back(Argument.data());
    }
    Argv.push_back(nullptr);
    Parameters = {Argv.data(), Text.size(), nullptr, nullptr, nullptr};
    Interface = {};
    Interface.Argv = Argv.data();
    Interface.Argc = Text.size();
    Interface.RedirArgv = Argv.data();
    Interface.RedirArgc = Text.size();
  }
  ShellLaunch(const ShellLaunch &) = delete;
  ShellLaunch &operator=(const ShellLaunch &) = delete;

  ProtocolOnHandle AsParameters() {
    return {kShellParametersGuid, &Parameters};
  }
  ProtocolOnHandle AsInterface() {
    return {kShellInterfaceGuid, &Interface};
  }

private:
  std::vector<std::u16string> Text;
  std::vector<CHAR16 *> Argv;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters;
  EFI_SHELL_INTERFACE Interface;
};

} // namespace fwsim
