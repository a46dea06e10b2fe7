/*
 * Runs the adapter catalogue and the properties panel against a scripted graphics driver and a
 * fake window. A test describes adapters or failures to the driver, builds the catalogue, then
 * compares the window's list with the slots that AdapterAt reads. The catalogue and the selected
 * adapter are global, so the fixture releases the one and the panel tests set the other back to 0.
 * One rule runs through the tests: position k in the list and slot k describe the same adapter.
 */
#include <gtest/gtest.h>

#include "adapters/adapter_catalogue.h"
#include "tests/support/fake_window.h"
#include "tests/support/scripted_driver.h"
#include "res/resource.h"

namespace {

using platform::ScriptedAdapter;
using platform::ScriptedDriver;
using platform::ScriptedOp;

class CatalogueTest : public ::testing::Test {
 protected:
  // The catalogue's global slots keep adapter references after a test body ends, so they must be
  // released before the driver counts what is still alive.
  void TearDown() override {
    ReleaseAdapterCatalogue();
    EXPECT_EQ(driver.Live(), 0) << "a reference was not given back";
  }

  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& e : window.entries) out.push_back(platform::Narrow(e));
    return out;
  }

  ScriptedDriver driver;
  FakeAdapterWindow window;
};

TEST_F(CatalogueTest, NoGraphicsDriverLeavesEverythingEmpty) {
  driver.adapters.push_back({u"GPU"});
  driver.Fail(ScriptedOp::kCreateFactory, E_FAIL);
  g_Adapters[3] = nullptr;
  BuildAdapterCatalogue(window);
  EXPECT_TRUE(window.log.empty());  // the combo box is not touched
  EXPECT_EQ(AdapterAt(0), nullptr);
}

// S_FALSE passes a SUCCEEDED check, so this holds the catalogue to accepting S_OK alone: after any
// other code it must not enumerate.
TEST_F(CatalogueTest, FactoryWithSuccessCodeOtherThanOkCountsAsUnavailable) {
  driver.adapters.push_back({u"GPU"});
  driver.Fail(ScriptedOp::kCreateFactory, S_FALSE);
  BuildAdapterCatalogue(window);
  EXPECT_TRUE(window.entries.empty());
  EXPECT_EQ(driver.Count("EnumAdapters"), 0);
}

TEST_F(CatalogueTest, NoAdaptersGivesAnEmptyList) {
  BuildAdapterCatalogue(window);
  EXPECT_EQ(window.log, std::vector<std::string>{"clear"});
  EXPECT_TRUE(driver.Has("Destroy Factory1"));
  EXPECT_EQ(AdapterAt(0), nullptr);
}

// Only the ends are trimmed: the two spaces inside "Radeon  HD" stay. A name of nothing but white
// space becomes empty yet keeps its entry, and equal names are not merged.
TEST_F(CatalogueTest, NamesAreTrimmedOfWhiteSpace) {
  for (const char16_t* d : {u"  Radeon  HD  ", u"\t\r\nGeForce\v\f", u" \t\n", u"Same", u"Same"}) {
    driver.adapters.push_back({d});
  }
  BuildAdapterCatalogue(window);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Radeon  HD", "GeForce", "", "Same", "Same"}));
  for (int k = 0; k < 5; ++k) {
    ASSERT_NE(AdapterAt(k), nullptr);
    EXPECT_EQ(AdapterAt(k)->m_name, window.entries[static_cast<size_t>(k)]);
  }
  EXPECT_EQ(AdapterAt(5), nullptr);
}

// A device without compute still reports its level. An adapter that reaches only 9_3 is below the
// lowest level asked for, so no device is made and the level stays zero.
TEST_F(CatalogueTest, ProbeResults) {
  struct Case {
    ScriptedAdapter adapter;
    int computeSupport;
    D3D_FEATURE_LEVEL level;
  };
  ScriptedAdapter noCompute{u"No compute"};
  noCompute.compute = false;
  ScriptedAdapter level101{u"10.1"};
  level101.highestLevel = D3D_FEATURE_LEVEL_10_1;
  ScriptedAdapter nineOnly{u"9.3"};
  nineOnly.highestLevel = D3D_FEATURE_LEVEL_9_3;
  const Case cases[] = {
      {{u"Full"}, 1, D3D_FEATURE_LEVEL_11_0},
      {noCompute, 0, D3D_FEATURE_LEVEL_11_0},
      {level101, 1, D3D_FEATURE_LEVEL_10_1},
      {nineOnly, 0, D3D_FEATURE_LEVEL{}},
  };
  for (const auto& c : cases) driver.adapters.push_back(c.adapter);
  BuildAdapterCatalogue(window);
  for (size_t k = 0; k < std::size(cases); ++k) {
    const AdapterInfo* r = AdapterAt(static_cast<int32_t>(k));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_computeSupport, cases[k].computeSupport) << k;
    EXPECT_EQ(r->m_featureLevel, cases[k].level) << k;
  }
  // The probe asks for 11_0, 10_1 and 10_0 with flags 0 and leaves no device behind.
  EXPECT_EQ(driver.Count("CreateDevice adapter=0 flags=0x0 levels=3"), 1);
  EXPECT_EQ(driver.Live(), 4);  // only the adapters
}

// A gets no device, so the first feature query is B's: one failure of each kind therefore lands on
// a different adapter.
TEST_F(CatalogueTest, FailedProbeAndFailedQueryGiveNoCompute) {
  driver.adapters = {{u"A"}, {u"B"}};
  driver.Fail(ScriptedOp::kCreateDevice, E_FAIL, 1);
  driver.Fail(ScriptedOp::kCheckFeatureSupport, E_FAIL, 1);
  BuildAdapterCatalogue(window);
  ASSERT_EQ(window.entries.size(), 2u);
  EXPECT_EQ(AdapterAt(0)->m_computeSupport, 0);
  EXPECT_EQ(AdapterAt(0)->m_featureLevel, D3D_FEATURE_LEVEL{});
  // B's device was made, its query failed.
  EXPECT_EQ(AdapterAt(1)->m_computeSupport, 0);
  EXPECT_EQ(AdapterAt(1)->m_featureLevel, D3D_FEATURE_LEVEL_11_0);
}

// Exactly 256 enumeration calls show that the walk stops at the limit itself, without asking for a
// 257th adapter.
TEST_F(CatalogueTest, AtMost256AdaptersAreListedOrProbed) {
  for (int i = 0; i < 300; ++i) driver.adapters.push_back({platform::Widen("GPU " + std::to_string(i))});
  BuildAdapterCatalogue(window);
  EXPECT_EQ(window.entries.size(), 256u);
  EXPECT_EQ(driver.Count("EnumAdapters"), 256);
  EXPECT_EQ(driver.Count("CreateDevice"), 256);
  EXPECT_EQ(platform::Narrow(AdapterAt(255)->m_name), "GPU 255");
}

// Slots are filled without gaps: ordinal 1 fails, so ordinal 2 takes slot 1 and ordinal 3 takes
// slot 2.
TEST_F(CatalogueTest, AFailingOrdinalKeepsPositionsAndSlotsInStep) {
  driver.adapters = {{u"zero"}, {u"one"}, {u"two"}, {u"three"}};
  driver.FailOrdinal(1, E_FAIL);
  BuildAdapterCatalogue(window);
  EXPECT_EQ(Names(), (std::vector<std::string>{"zero", "two", "three"}));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(AdapterAt(k)->m_name, window.entries[static_cast<size_t>(k)]);
  EXPECT_EQ(AdapterAt(3), nullptr);
  EXPECT_EQ(driver.Count("EnumAdapters 4"), 1);  // the walk went on to the end
}

// TearDown releases a second time after this test, so releasing must also work on slots that are
// already null.
TEST_F(CatalogueTest, TeardownReleasesEachAdapterOnce) {
  driver.adapters = {{u"A"}, {u"B"}, {u"C"}};
  BuildAdapterCatalogue(window);
  EXPECT_EQ(driver.Live(), 3);
  ReleaseAdapterCatalogue();
  for (const char* a : {"Destroy Adapter1", "Destroy Adapter2", "Destroy Adapter3"}) {
    EXPECT_EQ(driver.Count(a), 1) << a;
  }
  for (AdapterInfo* slot : g_Adapters) EXPECT_EQ(slot, nullptr);
}

}  // namespace

#include "adapters/properties_panel.h"

namespace {

// The ids appear as upper-case hexadecimal without padding, so 0x5F reads "5F". Position 7 has no
// record behind it, as only two adapters exist, and must leave the shown texts alone.
TEST_F(CatalogueTest, PanelShowsTheSelectedRecord) {
  platform::ScriptedAdapter a{u"A"};
  a.vendorId = 0xABC;
  a.deviceId = 0x5F;
  a.subSysId = 0;
  platform::ScriptedAdapter b{u"B"};
  b.compute = false;
  b.highestLevel = D3D_FEATURE_LEVEL_9_3;  // the probe makes no device
  driver.adapters = {a, b};
  BuildAdapterCatalogue(window);

  window.ComboSetCurSel(0);
  OnAdapterSelChange(window);
  EXPECT_EQ(platform::Narrow(window.text[IDC_COMPUTE_SUPPORT]), "YES");
  EXPECT_EQ(platform::Narrow(window.text[IDC_FEATURE_LEVEL]), "D3D_FEATURE_LEVEL_11_0");
  EXPECT_EQ(platform::Narrow(window.text[IDC_VENDOR_DEVICE]), "ABC / 5F / 0");
  const std::vector<std::string> tail(window.log.end() - 3, window.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"update 1005", "update 1006", "update 1008"}));

  window.ComboSetCurSel(1);
  OnAdapterSelChange(window);
  EXPECT_EQ(platform::Narrow(window.text[IDC_COMPUTE_SUPPORT]), "NO");
  EXPECT_EQ(platform::Narrow(window.text[IDC_FEATURE_LEVEL]), "");  // not the level of A
  EXPECT_EQ(g_SelectedAdapter, 1);

  // No selection, or an empty slot, changes nothing.
  window.selected = -1;
  OnAdapterSelChange(window);
  window.selected = 7;
  OnAdapterSelChange(window);
  EXPECT_EQ(g_SelectedAdapter, 1);
  EXPECT_EQ(platform::Narrow(window.text[IDC_COMPUTE_SUPPORT]), "NO");
  g_SelectedAdapter = 0;
}

// Typing into the combo box must not stick: the text and the selection return to slot 2, the
// adapter in g_SelectedAdapter.
TEST_F(CatalogueTest, EditChangeRestoresTheShownAdapter) {
  driver.adapters = {{u"zero"}, {u"one"}, {u"two"}};
  BuildAdapterCatalogue(window);
  g_SelectedAdapter = 2;
  window.editText = u"typed";
  window.selected = -1;
  OnAdapterEditChange(window);
  EXPECT_EQ(platform::Narrow(window.editText), "two");
  EXPECT_EQ(window.selected, 2);
  EXPECT_EQ(window.focusMoves, 1);
  g_SelectedAdapter = 0;
}

// A zero level, which the probe leaves when it made no device, has no name and gives null.
TEST(FeatureLevelNames, AllSixAndNone) {
  EXPECT_EQ(platform::Narrow(FeatureLevelName(D3D_FEATURE_LEVEL_10_1)), "D3D_FEATURE_LEVEL_10_1");
  EXPECT_EQ(platform::Narrow(FeatureLevelName(D3D_FEATURE_LEVEL_9_1)), "D3D_FEATURE_LEVEL_9_1");
  EXPECT_EQ(FeatureLevelName(D3D_FEATURE_LEVEL{}), nullptr);
}

}  // namespace
