// The plug-in shell as the module's own code sees it: the descriptor's routines, both servers'
// activations, the globals they fill, and the render routines that read them. What the host sees of
// the same through the module file is in module_file_test.cpp.
#include "module/plugin_shell.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "instance/instance_routines.h"
#include "instance/options_panel.h"
#include "module/module_globals.h"
#include "shading/evaluate_sample.h"
#include "testing/fake_host.h"
#include "testing/vec_matchers.h"

namespace {

using Log = std::vector<std::string>;

// The descriptor must point at the shell's own start-up, shut-down and server list, with the
// shading server first and the panel server second, and every server's reserved word null.
// Start-up is called three times to show that repeated calls keep giving the same answer, 4.
TEST(ModuleDescriptor, ListsTheShellsOwnRoutines) {
  EXPECT_EQ(_mod_descrip.startup, &moduleStartup);
  EXPECT_EQ(_mod_descrip.shutdown, &moduleShutdown);
  EXPECT_EQ(_mod_descrip.servers, moduleServers);
  EXPECT_EQ(moduleServers[0].activate, &activateShader);
  EXPECT_EQ(moduleServers[1].activate, &activateInterface);
  for (const ServerEntry& entry : moduleServers) EXPECT_EQ(entry.reserved, nullptr);
  for (int call = 0; call < 3; ++call) EXPECT_EQ(moduleStartup(), 4) << "call " << call;
}

// The host's three tables and handler record, every word filled with a recognisable non-null value.
struct HostTables {
  InstanceRoutines instance;
  ItemRoutines item;
  RenderRoutines render;
  HandlerRecord handler;

  // Every byte is filled with 0x5A first, so any word that activation leaves alone reads as
  // non-null and a memcmp can show what was written. The handler's three table pointers are then
  // aimed at this object's own tables, so activation fills these tables and not stray memory.
  HostTables() {
    std::memset(static_cast<void*>(this), 0x5A, sizeof *this);
    handler.instance = &instance;
    handler.item = &item;
    handler.render = &render;
  }
};

// The tests compare the fake host's log with this list element by element, so both the order of
// the lookups and the count of six are checked.
const Log kSixLookups = {"lookup(LW Item Info 3,0)",  "lookup(LW Light Info 3,0)",     "lookup(LW Object Info 4,0)",
                         "lookup(LW Image List 3,0)", "lookup(Surface Functions 2,0)", "lookup(LW Backdrop Info 2,0)"};

// The module's globals are shared by every test in the process, so each test starts from whatever
// the previous one left unless this fixture resets them.
class ShadingServer : public ::testing::Test {
 protected:
  // Leaves the module as a host without services would: every global null, the time 0.
  ~ShadingServer() override {
    // Activating with a null lookup nulls every service global (see
    // NullRecordTablesOrLookupDoNotCrash). A scratch record takes the routine pointers so the
    // fixture's own tables are not involved.
    HostTables scratch;
    activateShader(4, nullptr, &scratch.handler);
    renderNewTime(nullptr, 0, 0.0);
  }

  FakeHost host;
  HostTables tables;
};

// A good activation and a time of 1.5 are set first, so the test can show that a rejected version
// keeps them rather than clearing them.
TEST_F(ShadingServer, AVersionOtherThanFourWritesNothingAndLooksNothingUp) {
  ASSERT_EQ(activateShader(4, FakeHost::lookup, &tables.handler), 0);
  renderNewTime(nullptr, 0, 1.5);
  host.clearLog();
  for (const int version : {3, 5, 0, -4}) {
    HostTables fresh;
    // The copy is taken before the call so the memcmp covers every byte of the three tables and
    // the handler record.
    const HostTables before = fresh;
    EXPECT_EQ(activateShader(version, FakeHost::lookup, &fresh.handler), 1) << version;
    EXPECT_EQ(std::memcmp(static_cast<const void*>(&fresh), &before, sizeof fresh), 0) << version;
  }
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(gGlobalLookup, &FakeHost::lookup) << "the globals keep the last good activation's";
  EXPECT_EQ(gItemInfo, &host.itemInfo);
  EXPECT_EQ(gBackdropInfo, &host.backdropInfo);
  EXPECT_EQ(gRenderTime, 1.5);
}

TEST_F(ShadingServer, InstallsTheRoutinesAndLooksUpTheSixServicesInOrder) {
  // The word is read before activation because the constructor's fill gives it a value that only
  // this object knows.
  void* const hostWord = tables.instance.hostWord;
  EXPECT_EQ(activateShader(4, FakeHost::lookup, &tables.handler), 0);
  EXPECT_EQ(tables.instance.hostWord, hostWord) << "word 0 is the host's";
  EXPECT_EQ(tables.instance.create, &instanceCreate);
  EXPECT_EQ(tables.instance.destroy, &instanceDestroy);
  EXPECT_EQ(tables.instance.copy, &instanceCopy);
  // Load and save share one routine; in the module-file tests, which of the two happens is chosen
  // by the TransferState that is passed in.
  EXPECT_EQ(tables.instance.load, &instanceTransfer);
  EXPECT_EQ(tables.instance.save, &instanceTransfer);
  EXPECT_EQ(tables.instance.describe, &instanceDescribe);
  EXPECT_EQ(tables.item.usedItems, &noItemsUsed);
  EXPECT_EQ(tables.item.itemIdChanged, &ignoreCall);
  EXPECT_EQ(tables.render.init, &renderInit);
  EXPECT_EQ(tables.render.cleanup, &ignoreCall);
  EXPECT_EQ(tables.render.newTime, &renderNewTime);
  EXPECT_EQ(tables.handler.evaluate, &evaluateSurface);
  EXPECT_EQ(tables.handler.flags, &shaderFlags);
  // Activation writes routines into the tables but leaves the record's table pointers as the host
  // set them.
  EXPECT_EQ(tables.handler.instance, &tables.instance) << "the table addresses are the host's";

  EXPECT_EQ(host.log, kSixLookups);
  EXPECT_EQ(gGlobalLookup, &FakeHost::lookup);
  EXPECT_EQ(gItemInfo, &host.itemInfo);
  EXPECT_EQ(gLightInfo, &host.lightInfo);
  EXPECT_EQ(gObjectInfo, &host.objectInfo);
  EXPECT_EQ(gImageList, &host.imageList);
  EXPECT_EQ(gSurfaceFunctions, &host.surfaceFunctions);
  EXPECT_EQ(gBackdropInfo, &host.backdropInfo);
}

// With a null item table, only that table is skipped. The saved copy and the memcmp show that no
// byte of it was written, while the other routines and all six lookups still happen.
TEST_F(ShadingServer, WithoutAnItemTableTheRestIsStillInstalled) {
  tables.handler.item = nullptr;
  const ItemRoutines untouched = tables.item;
  EXPECT_EQ(activateShader(4, FakeHost::lookup, &tables.handler), 0);
  EXPECT_EQ(std::memcmp(&tables.item, &untouched, sizeof untouched), 0);
  EXPECT_EQ(tables.instance.create, &instanceCreate);
  EXPECT_EQ(tables.render.newTime, &renderNewTime);
  EXPECT_EQ(tables.handler.evaluate, &evaluateSurface);
  EXPECT_EQ(tables.handler.flags, &shaderFlags);
  EXPECT_EQ(host.log, kSixLookups);
}

// The second activation looks up all six services again and overwrites every global. A service
// that is now missing becomes null, not the pointer from the earlier activation, so the shell no
// longer reports its services as ready.
TEST_F(ShadingServer, TheLatestActivationsLookupsHoldMissingOnesIncluded) {
  ASSERT_EQ(activateShader(4, FakeHost::lookup, &tables.handler), 0);
  ASSERT_EQ(gBackdropInfo, &host.backdropInfo);
  host.missingServices = {"LW Backdrop Info 2", "LW Item Info 3"};
  host.clearLog();
  EXPECT_EQ(activateShader(4, FakeHost::lookup, &tables.handler), 0);
  EXPECT_EQ(host.log, kSixLookups);
  EXPECT_EQ(gBackdropInfo, nullptr);
  EXPECT_EQ(gItemInfo, nullptr);
  EXPECT_EQ(gLightInfo, &host.lightInfo);
  EXPECT_FALSE(hostServicesReady(currentHostServices()));
}

TEST_F(ShadingServer, NullRecordTablesOrLookupDoNotCrash) {
  // A null record returns 1 before any lookup, so the log stays empty.
  EXPECT_EQ(activateShader(4, FakeHost::lookup, nullptr), 1) << "no record: cannot proceed";
  EXPECT_TRUE(host.log.empty());

  // Null instance and render tables are skipped, but activation still returns 0 and installs the
  // evaluation routine in the record.
  tables.handler.instance = nullptr;
  tables.handler.render = nullptr;
  EXPECT_EQ(activateShader(4, FakeHost::lookup, &tables.handler), 0);
  EXPECT_EQ(tables.handler.evaluate, &evaluateSurface);

  ASSERT_EQ(gItemInfo, &host.itemInfo);
  // A null lookup returns 0 and nulls all seven globals. The fixture's destructor relies on this
  // reset.
  EXPECT_EQ(activateShader(4, nullptr, &tables.handler), 0) << "no lookup: a host without services";
  EXPECT_EQ(gGlobalLookup, nullptr);
  EXPECT_EQ(gItemInfo, nullptr);
  EXPECT_EQ(gLightInfo, nullptr);
  EXPECT_EQ(gObjectInfo, nullptr);
  EXPECT_EQ(gImageList, nullptr);
  EXPECT_EQ(gSurfaceFunctions, nullptr);
  EXPECT_EQ(gBackdropInfo, nullptr);
}

// Clean-up, item-id changes and unload have nothing to do: they ask the host nothing and leave the
// services, the time and the instance as they were.
TEST_F(ShadingServer, TheSmallRoutinesGiveTheirFixedAnswersAndChangeNothing) {
  ASSERT_EQ(activateShader(4, FakeHost::lookup, &tables.handler), 0);
  renderNewTime(nullptr, 0, 0.75);
  host.clearLog();
  ShaderInstance instance = FakeHost::makeInstance();
  const ShaderInstance before = instance;
  // The same calls are made with a real instance and with null, to show that the answers do not
  // depend on the instance.
  for (ShaderInstance* any : {&instance, static_cast<ShaderInstance*>(nullptr)}) {
    EXPECT_EQ(shaderFlags(any), 1026);
    EXPECT_EQ(noItemsUsed(any), nullptr);
    ignoreCall(any);
  }
  // The memcmp against the saved copy shows that shut-down leaves every byte of the instance as it
  // was.
  moduleShutdown(&instance);
  EXPECT_EQ(std::memcmp(&instance, &before, sizeof instance), 0);
  EXPECT_TRUE(host.log.empty());
  const HostServices services = currentHostServices();
  EXPECT_EQ(services.itemInfo, &host.itemInfo);
  EXPECT_EQ(services.backdropInfo, &host.backdropInfo);
  EXPECT_EQ(services.renderTime, 0.75);
}

// The frame number and the instance are ignored: a negative time and frame are accepted, and each
// call overwrites the time kept by the previous one.
TEST_F(ShadingServer, RenderNewTimeKeepsTheTimeWhateverTheFrame) {
  ShaderInstance instance = FakeHost::makeInstance();
  EXPECT_EQ(renderNewTime(&instance, 12, 0.5), 0);
  EXPECT_EQ(gRenderTime, 0.5);
  EXPECT_EQ(renderNewTime(nullptr, -3, -1.25), 0);
  EXPECT_EQ(gRenderTime, -1.25);
  EXPECT_EQ(renderNewTime(&instance, 12, 0.5), 0);
  EXPECT_EQ(gRenderTime, 0.5);
}

class EnvironmentImages : public ShadingServer {
 protected:
  // The fixture activates with every service present and gives the host two images, which the log
  // names img0 and img1 by their index.
  EnvironmentImages() {
    activateShader(4, FakeHost::lookup, &tables.handler);
    host.images = {FakeImage{}, FakeImage{}};
  }
  ShaderInstance instance = FakeHost::makeInstance();
};

// Options 2 and 3 make the shell read that channel's image, and a filtering request follows only
// when an image is set. Options 0, 1, 4 and -1 read no image. The case with 2/2 and image 1 on
// both sides shows that the same image is requested twice, not once.
TEST_F(EnvironmentImages, RequestsFilteringOnlyForImagesTheOptionsSample) {
  const Log codes = {"channelInt(ReflectionOptions)", "channelInt(RefractionOptions)"};
  auto with = [&codes](Log more) {
    Log log = codes;
    log.insert(log.end(), more.begin(), more.end());
    return log;
  };
  struct Case {
    int reflection, refraction;
    int reflectionImage, refractionImage;  // index into images, -1 none
    Log expected;
  } cases[] = {
      {0, 0, 0, 1, codes},
      {1, 1, 0, 1, codes},
      {0, 1, 0, 1, codes},
      {4, -1, 0, 1, codes},
      {3, 0, -1, 1, with({"channelImage(ReflectionImage)"})},
      {2, 0, 0, 1, with({"channelImage(ReflectionImage)", "requestSpotFiltering(img0)"})},
      {1, 3, 0, 1, with({"channelImage(RefractionImage)", "requestSpotFiltering(img1)"})},
      {2, 2, 1, 1,
       with({"channelImage(ReflectionImage)", "requestSpotFiltering(img1)", "channelImage(RefractionImage)",
             "requestSpotFiltering(img1)"})},
      {3, 2, 0, -1,
       with({"channelImage(ReflectionImage)", "requestSpotFiltering(img0)", "channelImage(RefractionImage)"})},
  };
  // Each case runs twice, once through the preparation routine directly and once through
  // renderInit, which must make the same host calls and return 0.
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.reflection) + "/" + std::to_string(c.refraction);
    host.channelInts = {{"ReflectionOptions", c.reflection}, {"RefractionOptions", c.refraction}};
    host.channelImages.clear();
    if (c.reflectionImage >= 0) host.channelImages["ReflectionImage"] = c.reflectionImage;
    if (c.refractionImage >= 0) host.channelImages["RefractionImage"] = c.refractionImage;

    host.clearLog();
    prepareEnvironmentImages(&instance);
    EXPECT_EQ(host.log, c.expected) << label;
    host.clearLog();
    EXPECT_EQ(renderInit(&instance), 0) << label;
    EXPECT_EQ(host.log, c.expected) << "renderInit " << label;
  }
}

TEST_F(EnvironmentImages, MissingServicesOrInstanceMeanFewerOrNoRequests) {
  host.channelInts = {{"ReflectionOptions", 2}, {"RefractionOptions", 2}};
  host.channelImages = {{"ReflectionImage", 0}, {"RefractionImage", 1}};

  // Without the image-list service, both image channels are still read (two channelImage calls),
  // but no filtering is requested.
  host.missingServices = {"LW Image List 3"};
  activateShader(4, FakeHost::lookup, &tables.handler);
  host.clearLog();
  prepareEnvironmentImages(&instance);
  EXPECT_TRUE(host.callsNamed("requestSpotFiltering").empty());
  EXPECT_EQ(host.callsNamed("channelImage").size(), 2u);

  // Without the surface-functions service, renderInit asks the host nothing at all, not even the
  // option channels.
  host.missingServices = {"Surface Functions 2"};
  activateShader(4, FakeHost::lookup, &tables.handler);
  host.clearLog();
  EXPECT_EQ(renderInit(&instance), 0);
  EXPECT_TRUE(host.log.empty());

  host.missingServices.clear();
  activateShader(4, FakeHost::lookup, &tables.handler);
  host.clearLog();
  // A null instance also means no host calls, while renderInit still returns 0.
  EXPECT_EQ(renderInit(nullptr), 0);
  EXPECT_TRUE(host.log.empty());
}

// The evaluation routine shades with what the latest activation found, at the latest time.
TEST_F(ShadingServer, EvaluationReadsTheServicesAndTimeTheShellKeeps) {
  host.lights.push_back(FakeLight{});
  // A distant light is shaded by the host itself, so the sample is fully replaced without any
  // shadow rays.
  host.lights[0].kind = kLightDistant;  // lit by the host
  ShaderInstance instance = FakeHost::makeInstance();
  ShaderAccess access = host.makeAccess();
  ASSERT_EQ(activateShader(4, FakeHost::lookup, &tables.handler), 0);
  // Time 2.5 is kept by renderNewTime; the ambientColor(2.5) entry in the log proves that
  // evaluation read that time, not 0.
  renderNewTime(&instance, 7, 2.5);
  host.clearLog();
  tables.handler.evaluate(&instance, &access);
  EXPECT_EQ(access.replaceFraction, 1.0);
  EXPECT_EQ(host.callsNamed("ambientColor"), Log{"ambientColor(2.5)"});
  ShaderAccess direct = host.makeAccess();
  // Shading the same sample directly with the fake host's services at 2.5 must give exactly the
  // same colour as the installed routine did.
  evaluateSample(host.services(2.5), instance, direct);
  EXPECT_TRUE(vecExact(access.replaceColor, direct.replaceColor));

  // After reactivating without the object-info service, evaluation returns early: the access keeps
  // its 0.25 and the host is not called.
  host.missingServices = {"LW Object Info 4"};
  ASSERT_EQ(activateShader(4, FakeHost::lookup, &tables.handler), 0);
  host.clearLog();
  access.replaceFraction = 0.25;
  evaluateSurface(&instance, &access);
  EXPECT_EQ(access.replaceFraction, 0.25) << "without the object service nothing is shaded";
  EXPECT_TRUE(host.log.empty());
}

TEST_F(ShadingServer, EvaluationWithoutAnInstanceOrARecordDoesNothing) {
  host.lights.push_back(FakeLight{});
  ASSERT_EQ(activateShader(4, FakeHost::lookup, &tables.handler), 0);
  ShaderInstance instance = FakeHost::makeInstance();
  ShaderAccess access = host.makeAccess();
  access.replaceFraction = 0.25;
  host.clearLog();
  // Either null argument makes evaluation return without touching the access or calling the host.
  evaluateSurface(nullptr, &access);
  evaluateSurface(&instance, nullptr);
  EXPECT_EQ(access.replaceFraction, 0.25);
  EXPECT_TRUE(host.log.empty());
}

// ---- The panel server

// A record whose words hold non-null values, so the test sees what activation writes.
InterfaceRecord sentinelRecord(ShaderInstance* instance) {
  return InterfaceRecord{instance, reinterpret_cast<PanelHandle>(std::uintptr_t{0x11}),
                         reinterpret_cast<void*>(std::uintptr_t{0x22}), reinterpret_cast<void*>(std::uintptr_t{0x33})};
}

class PanelServer : public ::testing::Test {
 protected:
  // Acquiring with no lookup leaves the panel global null for the next test, mirroring the shading
  // fixture's reset.
  ~PanelServer() override { acquirePanelService(nullptr); }

  FakeHost host;
  ShaderInstance instance = FakeHost::makeInstance();
};

TEST_F(PanelServer, BuildsThePanelAndHandsItOver) {
  InterfaceRecord record = sentinelRecord(&instance);
  EXPECT_EQ(activateInterface(4, FakeHost::lookup, &record), 0);
  // The panel is made, given its hints and data description, attached to the record's instance and
  // given its data, in this order.
  const Log expected = {"lookup(LWXPanel,0)",  "newPanel(1)",           "addHints(panel,0)",
                        "describeData(panel)", "attachInstance(panel)", "setPanelData(panel,0)"};
  EXPECT_EQ(host.log, expected);
  EXPECT_EQ(gPanelFunctions, &host.panelService);
  EXPECT_EQ(record.instance, &instance);
  EXPECT_EQ(record.panel, FakeHost::kPanel);
  // Activation nulls both host routine words, which the sentinel record had set non-null.
  EXPECT_EQ(record.hostRoutine2, nullptr);
  EXPECT_EQ(record.hostRoutine3, nullptr);
  EXPECT_EQ(host.panelSeen.attachedInstance, &instance);
}

TEST_F(PanelServer, AVersionOtherThanFourLooksNothingUpAndLeavesTheRecord) {
  InterfaceRecord first = sentinelRecord(&instance);
  ASSERT_EQ(activateInterface(4, FakeHost::lookup, &first), 0);
  host.clearLog();
  // Each rejected version returns 1, makes no lookup, leaves the record byte-for-byte unchanged
  // and keeps the panel global from the earlier good activation.
  for (const int version : {0, 3, 5, -4}) {
    InterfaceRecord record = sentinelRecord(&instance);
    const InterfaceRecord before = record;
    EXPECT_EQ(activateInterface(version, FakeHost::lookup, &record), 1) << version;
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << version;
  }
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(gPanelFunctions, &host.panelService);
}

TEST_F(PanelServer, WithoutAPanelTheRecordGetsNullsAndActivationStillSucceeds) {
  struct Case {
    const char* what;
    bool serviceMissing;
    bool hostMakesNoPanel;
    bool noInstance;
    Log expected;
  } cases[] = {
      {"no LWXPanel service", true, false, false, {"lookup(LWXPanel,0)"}},
      {"newPanel gives null", false, true, false, {"lookup(LWXPanel,0)", "newPanel(1)"}},
      {"no instance to edit", false, false, true, {"lookup(LWXPanel,0)"}},
  };
  // In every case activation still returns 0 and the record's panel and two routine words end up
  // null. With no instance, only the lookup is made and newPanel is never called.
  for (const Case& c : cases) {
    host.clearLog();
    host.missingServices = c.serviceMissing ? std::vector<std::string>{"LWXPanel"} : std::vector<std::string>{};
    host.panelToMake = c.hostMakesNoPanel ? nullptr : FakeHost::kPanel;
    InterfaceRecord record = sentinelRecord(c.noInstance ? nullptr : &instance);
    EXPECT_EQ(activateInterface(4, FakeHost::lookup, &record), 0) << c.what;
    EXPECT_EQ(host.log, c.expected) << c.what;
    EXPECT_EQ(record.panel, nullptr) << c.what;
    EXPECT_EQ(record.hostRoutine2, nullptr) << c.what;
    EXPECT_EQ(record.hostRoutine3, nullptr) << c.what;
  }
}

TEST_F(PanelServer, ActivationWithoutARecordOrLookupDoesNotCrash) {
  // With no record there is nothing to fill, so activation returns 1 before any lookup.
  EXPECT_EQ(activateInterface(4, FakeHost::lookup, nullptr), 1);
  EXPECT_TRUE(host.log.empty());

  ASSERT_TRUE(acquirePanelService(FakeHost::lookup));
  InterfaceRecord record = sentinelRecord(&instance);
  // The service was acquired just before, so the null global afterwards shows that a null lookup
  // clears it rather than keeping it.
  EXPECT_EQ(activateInterface(4, nullptr, &record), 0);
  EXPECT_EQ(gPanelFunctions, nullptr) << "no lookup: no service";
  EXPECT_EQ(record.panel, nullptr);
}

TEST_F(PanelServer, AcquirePanelServiceSaysWhetherItFoundTheService) {
  EXPECT_TRUE(acquirePanelService(FakeHost::lookup));
  EXPECT_EQ(gPanelFunctions, &host.panelService);
  host.missingServices = {"LWXPanel"};
  // A failed lookup returns false and overwrites the earlier pointer with null.
  EXPECT_FALSE(acquirePanelService(FakeHost::lookup));
  EXPECT_EQ(gPanelFunctions, nullptr);
}

}  // namespace
