/*
 * Tests buildPanel and the panel callbacks panelGet and panelSet against a FakeHost. The host logs
 * each panel-service call and keeps what it was handed in panelSeen. Each test gets a fresh
 * fixture, holding a host and an instance made by FakeHost::makeInstance. build() runs buildPanel
 * with the host's panel service, so later checks can inspect the control rows, data rows and hint
 * words the host received. The get and set tests address the instance's fields by the control ids
 * 0x8001 to 0x8004. Whole-object byte comparisons show that rejected calls change nothing.
 */
#include "instance/options_panel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing/fake_host.h"

namespace {

using Log = std::vector<std::string>;

// Compares every byte of the two records, padding included.
bool sameBytes(const ShaderInstance& a, const ShaderInstance& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class OptionsPanel : public ::testing::Test {
 protected:
  // Builds the panel for the fixture's own instance, through the host's panel service.
  PanelHandle build() { return buildPanel(&host.panelService, &instance); }

  FakeHost host;
  ShaderInstance instance = FakeHost::makeInstance();
};

// The host must see the calls in this order: the panel is made, hints are added for the whole
// panel (id 0), the data is described, the instance is attached, and the panel data is set for the
// whole panel.
TEST_F(OptionsPanel, IsBuiltInTheHostsOrderAndEditsTheInstance) {
  EXPECT_EQ(build(), FakeHost::kPanel);
  const Log expected = {"newPanel(1)", "addHints(panel,0)", "describeData(panel)", "attachInstance(panel)",
                        "setPanelData(panel,0)"};
  EXPECT_EQ(host.log, expected);
  EXPECT_EQ(host.panelSeen.attachedInstance, &instance);
  // The panel data is the instance itself, which the host passes back as the first argument of
  // panelGet and panelSet.
  EXPECT_EQ(host.panelSeen.panelData, &instance);
  EXPECT_EQ(host.panelSeen.get, &panelGet);
  EXPECT_EQ(host.panelSeen.set, &panelSet);
}

// With a null service or a null instance, buildPanel returns null before calling the host. When
// newPanel gives null, no further host call follows.
TEST_F(OptionsPanel, WithoutServiceInstanceOrAPanelFromTheHostThereIsNone) {
  EXPECT_EQ(buildPanel(nullptr, &instance), nullptr);
  EXPECT_EQ(buildPanel(&host.panelService, nullptr), nullptr);
  EXPECT_TRUE(host.log.empty());
  host.panelToMake = nullptr;
  EXPECT_EQ(build(), nullptr);
  EXPECT_EQ(host.log, Log{"newPanel(1)"}) << "nothing follows a panel the host did not make";
}

// Each control row and the data row at the same index share an id. This pairs the label and
// control type with the instance field behind it.
TEST_F(OptionsPanel, DescribesTheFourControlsAndTheirData) {
  build();

  struct Row {
    std::uint32_t id;
    const char* label;
    const char* controlType;
    const char* dataKey;
    const char* dataType;
  } rows[] = {{0x8001, "Sampling count:", "integer", "sample", "integer"},
              {0x8002, "Light size:", "float", "l_size", "float"},
              {0x8003, "Use prefix:", "iBoolean", "use_prefix", "integer"},
              {0x8004, "Light prefix:", "string", "prefix", "string"}};
  const PanelControl* controls = host.panelSeen.controls;
  const PanelDataDescription* data = host.panelSeen.data;
  ASSERT_NE(controls, nullptr);
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(controls[i].id, rows[i].id) << i;
    EXPECT_STREQ(controls[i].label, rows[i].label) << i;
    EXPECT_STREQ(controls[i].controlType, rows[i].controlType) << i;
    EXPECT_EQ(data[i].id, rows[i].id) << i;
    EXPECT_STREQ(data[i].dataKey, rows[i].dataKey) << i;
    EXPECT_STREQ(data[i].dataType, rows[i].dataType) << i;
  }
  // The fifth row of each list is all zero, which ends the list for the host.
  EXPECT_EQ(controls[4].id, 0u);
  EXPECT_EQ(controls[4].label, nullptr);
  EXPECT_EQ(controls[4].controlType, nullptr);
  EXPECT_EQ(data[4].id, 0u);
  EXPECT_EQ(data[4].dataKey, nullptr);
  EXPECT_EQ(data[4].dataType, nullptr);
}

// Word 2 is skipped in the loop because it holds an address, so it is checked separately as text.
TEST_F(OptionsPanel, HandsOverTheNineteenHintWords) {
  build();
  const PanelHint* hints = host.panelSeen.hints;
  ASSERT_NE(hints, nullptr);
  // Word 2 is the caption's address, checked as text below.
  const PanelHint expected[19] = {0x3D000B03, 0,      0, 0, 0x3D014002, 0x8001, 1, 0x3D014002, 0x8002, 0,
                                  0x3D01F984, 0x8003, 0, 0, 0,          0x8004, 0, 0,          0};
  for (int word = 0; word < 19; ++word) {
    if (word == 2) continue;
    EXPECT_EQ(hints[word], expected[word]) << "word " << word;
  }
  // PanelHint is a pointer-sized integer, so the caption's address is cast back to a char pointer
  // to read it.
  EXPECT_STREQ(reinterpret_cast<const char*>(hints[2]), "QX's Kavelmor version 0.12b Options");
}

// Get returns the address of the field itself, the same address on a repeated call. Unknown ids
// give null, including 0x18001, whose low 16 bits match 0x8001, so the whole 32-bit id is
// compared.
TEST_F(OptionsPanel, GetHandsOutTheInstancesOwnFields) {
  const struct {
    std::uint32_t id;
    void* field;
  } known[] = {{0x8001, &instance.sample},
               {0x8002, &instance.l_size},
               {0x8003, &instance.use_prefix},
               {0x8004, instance.prefix}};
  for (const auto& k : known) {
    EXPECT_EQ(panelGet(&instance, k.id), k.field) << std::hex << k.id;
    EXPECT_EQ(panelGet(&instance, k.id), k.field) << "again, " << std::hex << k.id;
  }
  for (const std::uint32_t id : {0x8000u, 0x8005u, 0u, 0x18001u}) EXPECT_EQ(panelGet(&instance, id), nullptr) << id;
  EXPECT_EQ(panelGet(nullptr, 0x8001), nullptr);
}

// Set copies numbers without range checks: 0, -7, -2.5 and the largest int32 are all stored as
// given. An unknown id returns 0 and leaves the instance byte-identical.
TEST_F(OptionsPanel, SetStoresNumbersUncheckedAndIgnoresUnknownIds) {
  const std::int32_t zero = 0, minusSeven = -7, big = 0x7FFFFFFF;
  const double minusTwoAndAHalf = -2.5;
  ASSERT_EQ(panelSet(&instance, 0x8001, &zero), 1);
  EXPECT_EQ(instance.sample, 0);
  ASSERT_EQ(panelSet(&instance, 0x8001, &minusSeven), 1);
  EXPECT_EQ(instance.sample, -7);
  ASSERT_EQ(panelSet(&instance, 0x8002, &minusTwoAndAHalf), 1);
  EXPECT_EQ(instance.l_size, -2.5);
  ASSERT_EQ(panelSet(&instance, 0x8003, &big), 1);
  EXPECT_EQ(instance.use_prefix, 0x7FFFFFFF);

  const ShaderInstance before = instance;
  const double value = 4.0;
  for (const std::uint32_t id : {0x8000u, 0x8005u, 0u}) {
    EXPECT_EQ(panelSet(&instance, id, &value), 0) << id;
    EXPECT_TRUE(sameBytes(instance, before)) << id;
  }
}

// A null value returns 0 for every known id and writes nothing; a null instance also returns 0.
TEST_F(OptionsPanel, SetWithoutAValueOrInstanceChangesNothing) {
  const ShaderInstance before = instance;
  for (const std::uint32_t id : {0x8001u, 0x8002u, 0x8003u, 0x8004u}) {
    EXPECT_EQ(panelSet(&instance, id, nullptr), 0) << id;
    EXPECT_TRUE(sameBytes(instance, before)) << id;
  }
  const std::int32_t one = 1;
  EXPECT_EQ(panelSet(nullptr, 0x8001, &one), 0);
}

// The prefix keeps at most 16 characters and zero-fills the rest of its 17 bytes. For example, a
// 20-letter text stores its first 16, and "Key" leaves bytes 3 to 16 zero, even over the earlier
// 'X' fill.
TEST_F(OptionsPanel, SetPrefixKeepsSixteenCharactersAndZerosTheRest) {
  struct Case {
    const char* text;
    const char* stored;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"}, {"0123456789abcdef", "0123456789abcdef"}, {"Key", "Key"}, {"", ""}};
  for (const Case& c : cases) {
    std::memset(instance.prefix, 'X', sizeof instance.prefix);  // a longer text was there before
    ASSERT_EQ(panelSet(&instance, 0x8004, c.text), 1) << c.text;
    char expected[17] = {};
    std::memcpy(expected, c.stored, std::strlen(c.stored));
    EXPECT_EQ(std::memcmp(instance.prefix, expected, 17), 0) << c.text;
  }
}

// Set must copy at most 16 bytes from the text and supply the terminator itself.
TEST_F(OptionsPanel, SetPrefixReadsNoFurtherThanSixteenBytesOfTheText) {
  // Sixteen letters and no terminator, in a block of exactly that size: a reader that looked for
  // the end would run off the block (AddressSanitizer reports it).
  const std::unique_ptr<char[]> text(new char[16]);
  std::memset(text.get(), 'L', 16);
  EXPECT_EQ(panelSet(&instance, 0x8004, text.get()), 1);
  EXPECT_STREQ(instance.prefix, "LLLLLLLLLLLLLLLL");
}

}  // namespace

namespace {

// Setting the prefix from the prefix field's own address, where source and destination are the
// same bytes, must leave the text as it was.
TEST_F(OptionsPanel, SetPrefixFromTheFieldItselfKeepsIt) {
  ASSERT_EQ(panelSet(&instance, 0x8004, "Soft"), 1);
  void* field = panelGet(&instance, 0x8004);
  EXPECT_EQ(panelSet(&instance, 0x8004, field), 1);
  EXPECT_STREQ(instance.prefix, "Soft");
}

}  // namespace
