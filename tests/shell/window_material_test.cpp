/*
 * Calls the window_material command as different pages would and compares its answer with the
 * style the headless shell recorded. The window's label picks the material: Mica for the hub and
 * chat, Acrylic for the clock and bubble, none for the pet. The answer is true when a material was
 * really applied, and false when it is switched off, unsupported or failed. The recorded styles
 * outlive a single call, so a test can turn a material on and then watch it being cleared.
 */
#include "shell/window_material.hpp"

#include "platform/shell_headless.hpp"
#include "platform/window_style.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovel {
namespace {

class WindowMaterialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    // This reset also leaves materials unsupported, which the test without system materials relies
    // on; the others must switch support on first.
    headless::reset_window_style();
    for (const char* label : {"nesto", "chat", "clock", "bubble", "pet"}) {
      WindowConfig config;
      config.label = label;
      ASSERT_FALSE(create_window(config));
    }
  }
  void TearDown() override {
    headless::reset_window_style();
    headless::reset();
  }

  // The command as the page of `label` calls it.
  json ask(const std::string& label, bool on, bool dark) {
    // A fresh application for each call shows that the command needs no managed state. What lasts
    // from one call to the next is kept by the headless shell.
    App app{AppConfig{}};
    json args = {{"on", on}, {"dark", dark}};
    CommandCall call{app, "window_material", label, args};
    CommandResult result = cmd_window_material(call);
    EXPECT_TRUE(result.ok);
    return result.value;
  }
  // Dereferences without a check, so the label must be one of the windows SetUp made.
  static headless::WindowStyle style(const std::string& label) { return *headless::window_style(label); }
};

TEST_F(WindowMaterialTest, MaterialByWindowOnASystemThatHasThem) {
  headless::set_window_materials_supported(true);
  struct Case {
    std::string label;
    bool on, dark;
    bool answer;
    WindowMaterial material;
    WindowTheme theme;
  };
  // The order matters: the rows share the same windows, and the last one switches off the hub's
  // material that the first one switched on, so it tests clearing and not just an untouched
  // window.
  const Case cases[] = {
      {"nesto", true, true, true, WindowMaterial::Mica, WindowTheme::Dark},
      {"chat", true, false, true, WindowMaterial::Mica, WindowTheme::Light},
      {"clock", true, true, true, WindowMaterial::Acrylic, WindowTheme::Dark},
      {"bubble", true, false, true, WindowMaterial::Acrylic, WindowTheme::Light},
      {"pet", true, true, false, WindowMaterial::Plain, WindowTheme::System},
      {"nesto", false, true, false, WindowMaterial::Plain, WindowTheme::System},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + (c.on ? " on" : " off"));
    EXPECT_EQ(ask(c.label, c.on, c.dark), c.answer);
    EXPECT_EQ(style(c.label).material, c.material);
    EXPECT_EQ(style(c.label).theme, c.theme);
    // The separate dark flag is compared for Mica alone; for the other materials the theme is what
    // the test holds to.
    if (c.material == WindowMaterial::Mica) {
      EXPECT_EQ(style(c.label).dark, c.dark);
    }
  }
  EXPECT_FALSE(style("nesto").shadow) << "only the clock's shadow is switched";
}

TEST_F(WindowMaterialTest, TurningOffClearsMaterialAndThemeAndTheClockShadowFollows) {
  headless::set_window_materials_supported(true);
  ASSERT_EQ(ask("chat", true, true), true);
  ASSERT_EQ(ask("clock", true, false), true);
  EXPECT_EQ(style("clock").shadow, true);

  // The page still asks for dark here, but with the material off that wish is ignored and the
  // theme goes back to the system's.
  EXPECT_EQ(ask("chat", false, true), false);
  EXPECT_EQ(style("chat").material, WindowMaterial::Plain);
  EXPECT_EQ(style("chat").theme, WindowTheme::System);
  EXPECT_EQ(ask("clock", false, false), false);
  EXPECT_EQ(style("clock").shadow, false);
  EXPECT_EQ(style("clock").material, WindowMaterial::Plain);
}

TEST_F(WindowMaterialTest, WithoutSystemMaterialsEveryWindowAnswersFalse) {
  for (const char* label : {"nesto", "chat", "clock", "bubble"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(ask(label, true, true), false);
    EXPECT_EQ(style(label).material, WindowMaterial::Plain);
    EXPECT_EQ(style(label).theme, WindowTheme::System);
  }
  EXPECT_EQ(style("clock").shadow, false);
}

TEST_F(WindowMaterialTest, AFailedEffectAnswersFalse) {
  headless::set_window_materials_supported(true);
  // Support stays on, so the false answer below comes from the failed effect and not from a system
  // without materials.
  headless::fail_window_material(true);
  EXPECT_EQ(ask("nesto", true, false), false);
  EXPECT_EQ(style("nesto").material, WindowMaterial::Plain);
}

}  // namespace
}  // namespace tovel
