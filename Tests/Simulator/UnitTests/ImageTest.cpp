// SPDX-License-Identifier: BSD-2-Clause-Patent
// Images: the probe module loaded from private copies, started with its
// handle and the system table, kept or unloaded as firmware does, with
// separate globals per load and a loud failure for what an unloaded image
// leaves behind.
#include <Simulator/SimulatorTest.h>

#include "ProbeModule.h"

#include <gtest/gtest-spi.h>

#include <dirent.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace fwsim {
namespace {

// Runs the probe module through the simulator's image loader and checks what is left afterwards.
// Each test fills in a request, which is installed on the image handle before the entry runs, and
// then reads the answers from the same object. Further checks go through the simulator's protocol,
// pool and CPU views and, where the probe stays loaded, through its service table.
const EFI_GUID kRequestGuid = PROBE_REQUEST_GUID;
const EFI_GUID kServiceGuid = PROBE_SERVICE_GUID;

// A request that asks for nothing and succeeds. Tests switch on only the steps they need.
PROBE_REQUEST Ask() {
  PROBE_REQUEST Request;
  // Zeroing also leaves ServiceHandle null, which makes the probe's install create a new handle.
  std::memset(&Request, 0, sizeof Request);
  // Zero would not do here, since 0 is a vector that can be registered.
  Request.Vector = -1;
  Request.ReturnStatus = EFI_SUCCESS;
  return Request;
}

class ImageTest : public SimulatorTest {
protected:
  // The request is passed by address, so it must outlive the run, and the probe's answers appear
  // in the caller's object.
  ImageRun Run(PROBE_REQUEST &Request, ImageType Type = ImageType::Driver) {
    return Sim.RunImage(ModulePath("ProbeModule"), Type, {{kRequestGuid, &Request}});
  }
  // Null if the handle is gone or does not carry the service.
  PROBE_SERVICE *Service(EFI_HANDLE Handle) {
    return static_cast<PROBE_SERVICE *>(Sim.Protocols().InterfaceOn(Handle, kServiceGuid));
  }
};

TEST_F(ImageTest, EntryGetsItsHandleAndTheSystemTableAndADriverStaysResident) {
  PROBE_REQUEST Request = Ask();
  Request.AllocateSize = 40;
  Request.Message = u"probe\r\n";
  Request.InstallService = TRUE;
  ImageRun Result = Run(Request);
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_TRUE(Result.Resident);
  EXPECT_EQ(Request.ImageHandle, Result.Handle);
  EXPECT_EQ(Request.SystemTable, Sim.SystemTable());
  EXPECT_NE(Sim.Protocols().InterfaceOn(Result.Handle, kSimulatorImageGuid), nullptr);
  EXPECT_EQ(Sim.ConOut().Transcript(), u"probe\r\n");

  ASSERT_EQ(Request.AllocateStatus, EFI_SUCCESS);
  std::vector<PoolBlock> Blocks = Sim.Pool().BlocksOf(Result.Handle);
  ASSERT_EQ(Blocks.size(), 1u) << "the block is accounted to the image that asked for it";
  EXPECT_EQ(Blocks[0].Address, Request.Allocated);
  EXPECT_EQ(Blocks[0].Size, 40u);

  ASSERT_EQ(Request.InstallStatus, EFI_SUCCESS);
  PROBE_SERVICE *Probe = Service(Request.ServiceHandle);
  ASSERT_NE(Probe, nullptr);
  // The function's address is traced back to the image whose code contains it.
  EXPECT_EQ(Sim.ImageAt(reinterpret_cast<VOID *>(Probe->Bump)), Result.Handle);
  Probe->Bump();
  EXPECT_EQ(Probe->ReadCounter(), 1u) << "the resident driver's code and globals are still there";
}

// The same module file is run twice. Two bumps on one copy and one on the other must read as 2 and
// 1; shared globals would give 3 for both.
TEST_F(ImageTest, EachLoadHasItsOwnGlobals) {
  PROBE_REQUEST One = Ask();
  PROBE_REQUEST Two = Ask();
  One.InstallService = Two.InstallService = TRUE;
  ASSERT_EQ(Run(One).Status, EFI_SUCCESS);
  ASSERT_EQ(Run(Two).Status, EFI_SUCCESS);
  PROBE_SERVICE *First = Service(One.ServiceHandle);
  PROBE_SERVICE *Second = Service(Two.ServiceHandle);
  ASSERT_NE(First, nullptr);
  ASSERT_NE(Second, nullptr);
  EXPECT_NE(First, Second);
  First->Bump();
  First->Bump();
  Second->Bump();
  EXPECT_EQ(First->ReadCounter(), 2u);
  EXPECT_EQ(Second->ReadCounter(), 1u);
}

TEST_F(ImageTest, FailedDriversAndFinishedApplicationsAreUnloaded) {
  struct Case {
    const char *Name;
    ImageType Type;
    EFI_STATUS Status;
    bool Resident;
  };
  // A driver stays unless its entry returns an error, and a warning is not an error. An
  // application goes whatever it returns.
  const Case Cases[] = {
      {"driver that succeeds", ImageType::Driver, EFI_SUCCESS, true},
      {"driver that fails", ImageType::Driver, EFI_NOT_FOUND, false},
      {"application that succeeds", ImageType::Application, EFI_SUCCESS, false},
      {"application that fails", ImageType::Application, EFI_ABORTED, false},
      {"driver that warns", ImageType::Driver, EFI_WARN_STALE_DATA, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    PROBE_REQUEST Request = Ask();
    Request.AllocateSize = 8;
    Request.ReturnStatus = C.Status;
    // Taken anew for each case, because drivers that stayed from earlier cases keep their handles.
    UINTN Handles = Sim.Protocols().HandleCount();
    ImageRun Result = Run(Request, C.Type);
    EXPECT_EQ(Result.Status, C.Status);
    EXPECT_EQ(Result.Resident, C.Resident);
    EXPECT_EQ(Sim.IsResident(Result.Handle), C.Resident);
    EXPECT_EQ(Sim.Protocols().IsHandle(Result.Handle), C.Resident) << "the image handle goes with the image";
    // The image handle is the only one a run can add here, as the request does not ask for the
    // service.
    EXPECT_EQ(Sim.Protocols().HandleCount(), Handles + (C.Resident ? 1 : 0));
    // What the image allocated and never freed stays accounted to it.
    EXPECT_EQ(Sim.Pool().BlocksOf(Result.Handle).size(), 1u);
  }
}

// Three ways of leaving a pointer behind: a table inside the image, a table in pool, and an
// interrupt handler. In each, the entry returns an error so that the driver is unloaded, and the
// simulator must report the leftover and then remove it.
TEST_F(ImageTest, UnloadingAnImageThatLeavesPointersIntoItFailsTheTest) {
  PROBE_REQUEST Interface = Ask();
  Interface.InstallService = TRUE;
  Interface.ReturnStatus = EFI_DEVICE_ERROR;
  EXPECT_NONFATAL_FAILURE(Run(Interface), "is unloaded while its interface");
  EXPECT_TRUE(Sim.Protocols().HandlesWith(kServiceGuid).empty()) << "the dangling interface is dropped";

  PROBE_REQUEST Table = Ask();
  // The table itself now lies in pool, outside the image. Only the function pointers in it lead
  // into the unloaded code, so checking the interface's address alone would miss it.
  Table.InstallService = Table.ServiceInPool = TRUE;
  Table.ReturnStatus = EFI_DEVICE_ERROR;
  EXPECT_NONFATAL_FAILURE(Run(Table), "is unloaded while its interface");
  EXPECT_TRUE(Sim.Protocols().HandlesWith(kServiceGuid).empty());

  PROBE_REQUEST Handler = Ask();
  Handler.Vector = 65;
  Handler.ReturnStatus = EFI_DEVICE_ERROR;
  EXPECT_NONFATAL_FAILURE(Run(Handler), "is unloaded while its handler for vector 65");
  EXPECT_EQ(Handler.RegisterStatus, EFI_SUCCESS);
  EXPECT_EQ(Sim.Cpu().HandlerFor(65), nullptr) << "the dangling registration is dropped";
}

TEST_F(ImageTest, IntInstructionInsideAnEntryReachesTheHandler) {
  PROBE_REQUEST Request = Ask();
  Request.InstallService = TRUE;
  // 65 is 0x41, the vector of the instruction that the probe executes.
  Request.Vector = 65;
  Request.RaiseInt41 = TRUE;
  ImageRun Result = Run(Request);
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Request.RegisterStatus, EFI_SUCCESS);
  EXPECT_EQ(Request.CounterAfterInt41, 1u) << "the handler ran before the instruction completed";
  // Counts interrupts that came from an instruction; this is read before the test raises one
  // itself.
  EXPECT_EQ(Sim.Cpu().InstructionInterrupts(), 1u);
  PROBE_SERVICE *Probe = Service(Request.ServiceHandle);
  ASSERT_NE(Probe, nullptr);
  EXPECT_EQ(Probe->LastInterruptType(), 65);
  EXPECT_EQ(Sim.ImageAt(reinterpret_cast<VOID *>(Probe->LastContextRip())), Result.Handle)
      << "the saved RIP lies in the probe's code";

  // The driver stayed resident, so its handler can still be called after the entry has returned.
  // The counter goes from 1 to 2.
  EXPECT_TRUE(Sim.Cpu().RaiseInterrupt(65));
  EXPECT_EQ(Probe->ReadCounter(), 2u);
}

TEST_F(ImageTest, NoCpuProtocolMeansTheLookupFails) {
  Sim.SetCpuArchInstalled(false);
  PROBE_REQUEST Request = Ask();
  Request.Vector = 65;
  // The run succeeds because the entry returns the status asked for; the failed lookup shows only
  // in RegisterStatus.
  ASSERT_EQ(Run(Request).Status, EFI_SUCCESS);
  EXPECT_EQ(Request.RegisterStatus, EFI_NOT_FOUND);
}

TEST_F(ImageTest, LoadFailuresAreReported) {
  // Starts as a non-null value, so the null check below proves that LoadImage's result was
  // assigned.
  EFI_HANDLE Handle = reinterpret_cast<EFI_HANDLE>(1);
  EXPECT_NONFATAL_FAILURE(Handle = Sim.LoadImage("/nonexistent/Module.so", ImageType::Driver), "cannot read");
  EXPECT_EQ(Handle, nullptr);
  // A file that is no shared object.
  EXPECT_NONFATAL_FAILURE(Handle = Sim.LoadImage(FWSIM_SOURCE_FILE, ImageType::Driver), "cannot load");
  EXPECT_EQ(Handle, nullptr);
  // The address of a local variable, which is no handle of a loaded image.
  int NotAnImage = 0;
  EXPECT_NONFATAL_FAILURE(Sim.StartImage(&NotAnImage), "no image waiting to start");
}

TEST_F(ImageTest, PrivateCopiesLiveInTheTemporaryDirectoryAndAreDeleted) {
  char Template[] = "/tmp/fwsim-test-XXXXXX";
  // Replaces the X characters in Template with the name of the directory it creates.
  ASSERT_NE(mkdtemp(Template), nullptr);
  const char *Saved = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the string that getenv returned.
  std::string Previous = Saved == nullptr ? "" : Saved;
  setenv("TMPDIR", Template, 1);
  PROBE_REQUEST Request = Ask();
  Request.InstallService = TRUE;
  ImageRun Result = Run(Request);
  // TMPDIR is restored before the ASSERT lines, since a failing one leaves the test at once and
  // the changed value would reach later tests.
  if (Saved == nullptr) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", Previous.c_str(), 1);
  }
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  PROBE_SERVICE *Probe = Service(Request.ServiceHandle);
  ASSERT_NE(Probe, nullptr);
  Dl_info Info;
  // Unlike most calls here, dladdr returns zero on failure.
  ASSERT_NE(dladdr(reinterpret_cast<VOID *>(Probe->Bump), &Info), 0);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The slash keeps a longer directory name from matching.
  EXPECT_EQ(std::string(Info.dli_fname).rfind(std::string(Template) + "/", 0), 0u) << "loaded from " << Info.dli_fname;
  DIR *Directory = opendir(Template);
  ASSERT_NE(Directory, nullptr);
  // The driver is still loaded at this point, yet its file must already be gone: a mapped file
  // stays usable after its name is deleted.
  while (dirent *Item = readdir(Directory)) {
    if (std::strcmp(Item->d_name, ".") != 0 && std::strcmp(Item->d_name, "..") != 0) {
      ADD_FAILURE() << "left behind: " << Item->d_name;
    }
  }
  closedir(Directory);
  // Succeeds only on an empty directory, which the loop above has just checked for.
  rmdir(Template);
}

} // namespace
} // namespace fwsim
