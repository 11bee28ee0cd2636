// SPDX-License-Identifier: BSD-2-Clause-Patent
// The protocol database through the boot services: handles made on install,
// duplicates refused, all-or-nothing multiple installs and uninstalls,
// lookups, opens and closes, handle searches and injected install failures.
#include <Simulator/SimulatorTest.h>

#include <gtest/gtest-spi.h>

namespace fwsim {
namespace {

// Drives the protocol services through the boot services table and checks the outcome in the
// database behind it. BS is the route that code under test takes; Db gives the direct view of
// handles and interfaces and sets the injected failures. The two GUIDs and the addresses of three
// integers serve as protocols and interfaces throughout. Much of the checking is about what a
// refused or failed call leaves behind: handles, interfaces and out-parameters. An injected
// failure counts from the moment it is set and is spent once it has struck, so the order of set-up
// and calls matters.
EFI_GUID kAlpha = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
EFI_GUID kBeta = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};
// Only the addresses matter; the integers are never read. &InterfaceC also serves as a non-null
// pointer that is not a handle.
int InterfaceA, InterfaceB, InterfaceC;

class ProtocolDatabaseTest : public SimulatorTest {
protected:
  // Members are initialised after the base class, so Sim already exists when these two are taken
  // from it.
  EFI_BOOT_SERVICES *BS = Sim.BootServices();
  ProtocolDatabase &Db = Sim.Protocols();
};

TEST_F(ProtocolDatabaseTest, InstallMakesAHandleAndRefusesTheSameGuidTwice) {
  // Counts are compared with this starting value because the database is not empty when a test
  // begins.
  UINTN Before = Db.HandleCount(); // the CPU protocol's handle
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(BS->InstallProtocolInterface(&Handle, &kAlpha, EFI_NATIVE_INTERFACE, &InterfaceA), EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(Db.HandleCount(), Before + 1);
  EXPECT_EQ(Db.InterfaceOn(Handle, kAlpha), &InterfaceA);

  // A copy is passed in, so a service that made a new handle would change Same and leave Handle to
  // compare with.
  EFI_HANDLE Same = Handle;
  EXPECT_EQ(BS->InstallProtocolInterface(&Same, &kBeta, EFI_NATIVE_INTERFACE, &InterfaceB), EFI_SUCCESS);
  EXPECT_EQ(Same, Handle) << "a given handle gets the protocol, no new one";
  // A different interface is offered, so if the refused install replaced the old one, the next
  // check would find &InterfaceC.
  EXPECT_EQ(BS->InstallProtocolInterface(&Same, &kAlpha, EFI_NATIVE_INTERFACE, &InterfaceC), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db.InterfaceOn(Handle, kAlpha), &InterfaceA);
  EXPECT_EQ(Db.ProtocolsOn(Handle).size(), 2u);
  EXPECT_EQ(Db.HandleCount(), Before + 1);

  // A non-null handle on input means "add to this one", so it has to be a handle the database
  // knows.
  EFI_HANDLE Bogus = &InterfaceC;
  EXPECT_EQ(BS->InstallProtocolInterface(&Bogus, &kAlpha, EFI_NATIVE_INTERFACE, &InterfaceC), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->InstallProtocolInterface(nullptr, &kAlpha, EFI_NATIVE_INTERFACE, &InterfaceC), EFI_INVALID_PARAMETER);
  EFI_HANDLE Fresh = nullptr;
  EXPECT_EQ(BS->InstallProtocolInterface(&Fresh, nullptr, EFI_NATIVE_INTERFACE, &InterfaceC), EFI_INVALID_PARAMETER);
  // A refused install must not hand out a handle, even though a null one on input asks for a new
  // one.
  EXPECT_EQ(Fresh, nullptr);
}

TEST_F(ProtocolDatabaseTest, UninstallingTheLastProtocolRemovesTheHandle) {
  EFI_HANDLE Handle = nullptr;
  // Two protocols are needed to see the difference between removing one of several and removing
  // the last.
  ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&Handle, &kAlpha, &InterfaceA, &kBeta, &InterfaceB, nullptr),
            EFI_SUCCESS);
  // The interface is part of the match: kAlpha is on the handle, but with &InterfaceA.
  EXPECT_EQ(BS->UninstallProtocolInterface(Handle, &kAlpha, &InterfaceB), EFI_NOT_FOUND) << "wrong interface";
  EXPECT_EQ(BS->UninstallProtocolInterface(Handle, &kAlpha, &InterfaceA), EFI_SUCCESS);
  // The handle still exists here because of kBeta, so the answer is that the protocol is missing.
  // Once kBeta has gone too, the same kind of repeat gets EFI_INVALID_PARAMETER, since the handle
  // itself is no longer known.
  EXPECT_EQ(BS->UninstallProtocolInterface(Handle, &kAlpha, &InterfaceA), EFI_NOT_FOUND);
  EXPECT_TRUE(Db.IsHandle(Handle));
  EXPECT_EQ(BS->UninstallProtocolInterface(Handle, &kBeta, &InterfaceB), EFI_SUCCESS);
  EXPECT_FALSE(Db.IsHandle(Handle));
  EXPECT_EQ(BS->UninstallProtocolInterface(Handle, &kBeta, &InterfaceB), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDatabaseTest, AFailedMultipleInstallLeavesNothing) {
  UINTN Before = Db.HandleCount();
  EFI_HANDLE Handle = nullptr;
  // The same GUID twice in one call.
  EXPECT_EQ(BS->InstallMultipleProtocolInterfaces(&Handle, &kAlpha, &InterfaceA, &kAlpha, &InterfaceB, nullptr),
            EFI_INVALID_PARAMETER);
  // The first pair was acceptable by itself, so the handle made for it has to be taken back when
  // the second is refused.
  EXPECT_EQ(Handle, nullptr);
  // An injected failure on the second interface.
  Db.FailInstall(2, EFI_OUT_OF_RESOURCES);
  // Interfaces are counted here, not calls: kAlpha is the first and kBeta the second within this
  // single call, so kAlpha has to be undone.
  EXPECT_EQ(BS->InstallMultipleProtocolInterfaces(&Handle, &kAlpha, &InterfaceA, &kBeta, &InterfaceB, nullptr),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Handle, nullptr);
  // Checked by count and by GUID, since a leftover handle could exist without being reported
  // through the out-parameter.
  EXPECT_EQ(Db.HandleCount(), Before);
  EXPECT_TRUE(Db.HandlesWith(kAlpha).empty());
  // The injection is spent: the same call now succeeds.
  EXPECT_EQ(BS->InstallMultipleProtocolInterfaces(&Handle, &kAlpha, &InterfaceA, &kBeta, &InterfaceB, nullptr),
            EFI_SUCCESS);
  // Both failures left Handle null, so the retry made a new handle, and it carries both protocols.
  EXPECT_EQ(Db.ProtocolsOn(Handle).size(), 2u);
  EXPECT_EQ(BS->InstallMultipleProtocolInterfaces(nullptr, &kAlpha, &InterfaceA, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDatabaseTest, InjectedInstallFailureCountsServiceInstallsOnly) {
  Db.FailInstall(1, EFI_ACCESS_DENIED);
  EFI_HANDLE Direct = nullptr;
  // This install goes straight to the database. If it were counted, it would use up the failure
  // and the service call below would succeed.
  ASSERT_EQ(Db.Install(&Direct, kBeta, &InterfaceB), EFI_SUCCESS) << "set-up installs are never failed";
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(BS->InstallProtocolInterface(&Handle, &kAlpha, EFI_NATIVE_INTERFACE, &InterfaceA), EFI_ACCESS_DENIED);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(BS->InstallProtocolInterface(&Handle, &kAlpha, EFI_NATIVE_INTERFACE, &InterfaceA), EFI_SUCCESS);
}

TEST_F(ProtocolDatabaseTest, MultipleUninstallIsAllOrNothing) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&Handle, &kAlpha, &InterfaceA, &kBeta, &InterfaceB, nullptr),
            EFI_SUCCESS);
  // The kAlpha pair is right and the kBeta pair is wrong, as kBeta holds &InterfaceB. One bad pair
  // must keep the good one in place. The status also differs from the single uninstall, which
  // answers a wrong interface with EFI_NOT_FOUND.
  EXPECT_EQ(BS->UninstallMultipleProtocolInterfaces(Handle, &kAlpha, &InterfaceA, &kBeta, &InterfaceC, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db.InterfaceOn(Handle, kAlpha), &InterfaceA);
  EXPECT_EQ(Db.InterfaceOn(Handle, kBeta), &InterfaceB);
  EXPECT_EQ(BS->UninstallMultipleProtocolInterfaces(Handle, &kAlpha, &InterfaceA, &kBeta, &InterfaceB, nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(Db.IsHandle(Handle));
}

TEST_F(ProtocolDatabaseTest, InjectedUninstallFailureRemovesNothing) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&Handle, &kAlpha, &InterfaceA, &kBeta, &InterfaceB, nullptr),
            EFI_SUCCESS);
  // Whole calls are counted here, each of them with two interfaces, whereas FailInstall counted
  // the interfaces inside one call.
  Db.FailUninstall(2, EFI_DEVICE_ERROR);
  EXPECT_EQ(BS->UninstallMultipleProtocolInterfaces(Handle, &kAlpha, &InterfaceA, &kBeta, &InterfaceC, nullptr),
            EFI_INVALID_PARAMETER)
      << "the first call counts, and keeps its own status";
  EXPECT_EQ(BS->UninstallMultipleProtocolInterfaces(Handle, &kAlpha, &InterfaceA, &kBeta, &InterfaceB, nullptr),
            EFI_DEVICE_ERROR);
  // The arguments of the failed call were correct, so only the injection can have stopped it, and
  // it must do so before anything is removed.
  EXPECT_EQ(Db.InterfaceOn(Handle, kAlpha), &InterfaceA);
  EXPECT_EQ(Db.InterfaceOn(Handle, kBeta), &InterfaceB);
  EXPECT_EQ(BS->UninstallMultipleProtocolInterfaces(Handle, &kAlpha, &InterfaceA, &kBeta, &InterfaceB, nullptr),
            EFI_SUCCESS)
      << "only the Nth call fails";
  EXPECT_FALSE(Db.IsHandle(Handle));
  Db.FailUninstall();
  // Uninstalling takes the handle by value, so the variable still holds the removed one. Passing
  // that to an install would be refused as an unknown handle instead of making a new one.
  Handle = nullptr;
  ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&Handle, &kAlpha, &InterfaceA, nullptr), EFI_SUCCESS);
  EXPECT_EQ(BS->UninstallMultipleProtocolInterfaces(Handle, &kAlpha, &InterfaceA, nullptr), EFI_ACCESS_DENIED)
      << "by default as when an agent does not let the protocol go";
  EXPECT_EQ(Db.InterfaceOn(Handle, kAlpha), &InterfaceA);
}

// A lookup made to fail answers with any status the test names, whatever the
// database holds, and leaves the poisoned pointer for the caller to trip on.
TEST_F(ProtocolDatabaseTest, InjectedLookupFailuresTakeAnyStatusAndPoisonTheOutParameter) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&Handle, &kAlpha, &InterfaceA, nullptr), EFI_SUCCESS);
  // Each row pairs a lookup service with the database method that makes it fail. The lambdas
  // capture nothing, so they convert to plain function pointers and get the tables and handle as
  // arguments. OpenProtocol and HandleProtocol share FailOpen, so one setting covers both ways of
  // opening.
  const struct {
    const char *Service;
    void (ProtocolDatabase::*Fail)(UINT64, EFI_STATUS);
    EFI_STATUS (*Call)(EFI_BOOT_SERVICES *, EFI_HANDLE, VOID **);
  } Services[] = {
      {"LocateProtocol", &ProtocolDatabase::FailLocate,
       [](EFI_BOOT_SERVICES *Boot, EFI_HANDLE, VOID **Found) { return Boot->LocateProtocol(&kAlpha, nullptr, Found); }},
      {"OpenProtocol", &ProtocolDatabase::FailOpen,
       [](EFI_BOOT_SERVICES *Boot, EFI_HANDLE On, VOID **Found) {
         // The handle stands in as its own agent, because the agent has to be a known handle as
         // well.
         return Boot->OpenProtocol(On, &kAlpha, Found, On, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
       }},
      {"HandleProtocol", &ProtocolDatabase::FailOpen,
       [](EFI_BOOT_SERVICES *Boot, EFI_HANDLE On, VOID **Found) { return Boot->HandleProtocol(On, &kAlpha, Found); }},
  };
  // The last entry is an error code without a name here, to show that the status is passed on as
  // given and not chosen from a fixed set.
  const EFI_STATUS Statuses[] = {EFI_NOT_FOUND, EFI_DEVICE_ERROR, EFI_ACCESS_DENIED, EFI_UNSUPPORTED,
                                 ENCODE_ERROR(0x7777)};
  for (const auto &Service : Services) {
    for (EFI_STATUS Status : Statuses) {
      SCOPED_TRACE(::testing::Message() << Service.Service << " status 0x" << std::hex << Status);
      (Db.*Service.Fail)(2, Status);
      // Cleared in each round, so the first success cannot be read off a pointer left by the round
      // before.
      VOID *Found = nullptr;
      EXPECT_EQ(Service.Call(BS, Handle, &Found), EFI_SUCCESS) << "the first call from now on";
      EXPECT_EQ(Found, &InterfaceA);
      EXPECT_EQ(Service.Call(BS, Handle, &Found), Status);
      // Found held &InterfaceA from the call before, so the failing call has to overwrite it; a
      // caller that ignores the status cannot go on with the old interface.
      EXPECT_EQ(Found, PoisonedPointer());
      EXPECT_EQ(Service.Call(BS, Handle, &Found), EFI_SUCCESS) << "only the Nth call fails";
      EXPECT_EQ(Found, &InterfaceA);
    }
  }
  // Testing for a protocol fills in no interface, so none is poisoned.
  Db.FailOpen(1, EFI_DEVICE_ERROR);
  // Starts as a real address, so both poisoning and clearing would be noticed.
  VOID *Untouched = &InterfaceC;
  EXPECT_EQ(BS->OpenProtocol(Handle, &kAlpha, &Untouched, Handle, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(Untouched, &InterfaceC);
}

TEST_F(ProtocolDatabaseTest, LocateProtocolFindsTheFirstInstalledInstance) {
  // Neither null nor poisoned to begin with, so the check after the failed lookup proves that the
  // pointer was written.
  VOID *Found = &InterfaceC;
  EXPECT_EQ(BS->LocateProtocol(&kAlpha, nullptr, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, PoisonedPointer());
  EFI_HANDLE First = nullptr;
  EFI_HANDLE Second = nullptr;
  // Two handles carry the same GUID with different interfaces, so the interface found tells which
  // one was picked.
  ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&First, &kAlpha, &InterfaceA, nullptr), EFI_SUCCESS);
  ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&Second, &kAlpha, &InterfaceB, nullptr), EFI_SUCCESS);
  EXPECT_EQ(BS->LocateProtocol(&kAlpha, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &InterfaceA);
  // The handles come back in the order of installation, which is also why the lookup above finds
  // &InterfaceA.
  EXPECT_EQ(Db.HandlesWith(kAlpha), (std::vector<EFI_HANDLE>{First, Second}));
  EXPECT_EQ(BS->LocateProtocol(nullptr, nullptr, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->LocateProtocol(&kAlpha, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // Lookup by registration is not offered: a non-null second argument fails the test instead of
  // being quietly ignored.
  EXPECT_NONFATAL_FAILURE(BS->LocateProtocol(&kAlpha, &InterfaceC, &Found), "registration");
}

TEST_F(ProtocolDatabaseTest, OpenAndCloseProtocol) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&Handle, &kAlpha, &InterfaceA, nullptr), EFI_SUCCESS);
  VOID *Found = nullptr;
  EXPECT_EQ(BS->HandleProtocol(Handle, &kAlpha, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &InterfaceA);
  // A known handle that lacks the protocol gives EFI_UNSUPPORTED, while LocateProtocol says
  // EFI_NOT_FOUND when no handle has it.
  EXPECT_EQ(BS->HandleProtocol(Handle, &kBeta, &Found), EFI_UNSUPPORTED);
  EXPECT_EQ(Found, PoisonedPointer());

  // Clears the poison left above, so the successful open has to fill the pointer in.
  Found = nullptr;
  EXPECT_EQ(BS->OpenProtocol(Handle, &kAlpha, &Found, Handle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  EXPECT_EQ(Found, &InterfaceA);
  EXPECT_EQ(BS->OpenProtocol(Handle, &kBeta, &Found, Handle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_UNSUPPORTED);
  EXPECT_EQ(Found, PoisonedPointer());
  // A test-only open returns no interface, so a null out-parameter is accepted; the same null with
  // GET_PROTOCOL is refused below.
  EXPECT_EQ(BS->OpenProtocol(Handle, &kAlpha, nullptr, Handle, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL), EFI_SUCCESS);
  EXPECT_EQ(BS->OpenProtocol(&InterfaceC, &kAlpha, &Found, Handle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->OpenProtocol(Handle, &kAlpha, nullptr, Handle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_INVALID_PARAMETER);
  // BY_DRIVER is 0x10, and the failure message names the attributes so that the unsupported kind
  // of open can be identified.
  EXPECT_NONFATAL_FAILURE(BS->OpenProtocol(Handle, &kAlpha, &Found, Handle, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER),
                          "attributes 0x10");

  // The successful opens above named Handle as agent, and this close must name the same agent. It
  // leaves nothing for a second close to find.
  EXPECT_EQ(BS->CloseProtocol(Handle, &kAlpha, Handle, nullptr), EFI_SUCCESS);
  EXPECT_EQ(BS->CloseProtocol(Handle, &kAlpha, Handle, nullptr), EFI_NOT_FOUND) << "opened once, closed once";
  // The handle is known but has no kBeta to close, unlike the next call, where the agent is not a
  // handle at all.
  EXPECT_EQ(BS->CloseProtocol(Handle, &kBeta, Handle, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(BS->CloseProtocol(Handle, &kAlpha, &InterfaceC, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDatabaseTest, HandleSearches) {
  EFI_HANDLE First = nullptr;
  EFI_HANDLE Second = nullptr;
  ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&First, &kAlpha, &InterfaceA, nullptr), EFI_SUCCESS);
  ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&Second, &kAlpha, &InterfaceB, &kBeta, &InterfaceC, nullptr),
            EFI_SUCCESS);

  // Not a plausible result, so the count has to come from the service.
  UINTN Count = 99;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(BS->LocateHandleBuffer(ByProtocol, &kAlpha, nullptr, &Count, &Handles), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Handles[0], First);
  EXPECT_EQ(Handles[1], Second);
  EXPECT_NE(Sim.Pool().Find(Handles), nullptr) << "the array is pool that the caller frees";
  EXPECT_EQ(BS->FreePool(Handles), EFI_SUCCESS);

  // This search takes no GUID. The result is compared with HandleCount because it also includes
  // handles that the test did not make.
  ASSERT_EQ(BS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles), EFI_SUCCESS);
  EXPECT_EQ(Count, Db.HandleCount());
  EXPECT_EQ(BS->FreePool(Handles), EFI_SUCCESS);

  EFI_GUID Absent = {0x77777777, 0, 0, {0}};
  EXPECT_EQ(BS->LocateHandleBuffer(ByProtocol, &Absent, nullptr, &Count, &Handles), EFI_NOT_FOUND);
  // Both outputs are reset on failure. Handles would otherwise still point to the array freed a
  // few lines above, and Count would still hold the number of all handles.
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Handles, nullptr);
  // kAlpha has matches, so the search gets as far as allocating the array, and that allocation is
  // the one that fails.
  Sim.Pool().FailAllocation(1);
  EXPECT_EQ(BS->LocateHandleBuffer(ByProtocol, &kAlpha, nullptr, &Count, &Handles), EFI_OUT_OF_RESOURCES);
  // This also confirms that the two arrays returned earlier went back to the pool.
  EXPECT_TRUE(Sim.Pool().Blocks().empty());

  EFI_HANDLE Buffer[2] = {};
  // LocateHandle fills the caller's buffer, and Size is in bytes both ways. There is room for one
  // handle, 8 bytes on a 64-bit build, and two match, so it comes back as 16.
  UINTN Size = sizeof(EFI_HANDLE);
  EXPECT_EQ(BS->LocateHandle(ByProtocol, &kAlpha, nullptr, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  // A buffer that is too small stays untouched; it does not receive the one handle that would fit.
  EXPECT_EQ(Buffer[0], nullptr);
  // Size still says two handles from the failed call. Only Second has kBeta, so it shrinks to one.
  EXPECT_EQ(BS->LocateHandle(ByProtocol, &kBeta, nullptr, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(EFI_HANDLE));
  EXPECT_EQ(Buffer[0], Second);
}

} // namespace
} // namespace fwsim
