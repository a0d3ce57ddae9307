// The GTK trays on a real display and session bus, run by tests/desktop/run.sh (no
// StatusNotifier watcher on the bus here; sni_tray.py is the watcher's side): with an XEmbed
// tray host (trayer) the icon embeds and its menu reads back what was set; without one it is
// refused. The XEmbed icon is a GtkStatusIcon, deprecated in GTK 3 but the form with a tooltip
// and clicks.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "shell/linux/tray_gtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/tray.h"
#include "shell/linux/tray_sni.h"

namespace app {
namespace {

std::string label(GtkWidget* item) { return gtk_menu_item_get_label(GTK_MENU_ITEM(item)); }
bool checked(GtkWidget* item) { return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)); }

// Turns the main loop until `done` holds or about ten seconds have passed.
template <class F>
bool spin_until(F done) {
  const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  return done();
}

struct TrayGtk : ::testing::Test {
  TrayOptions options() {
    TrayOptions s;
    s.id = "main";
    s.tooltip = "Lumetto";
    s.menu = builtin_tray_menu();
    s.on_menu = [this](std::string_view id) { chosen.emplace_back(id); };
    return s;
  }
  std::vector<std::string> chosen;
};

TEST_F(TrayGtk, WithoutAHostTheTrayIsRefused) {
  if (!std::getenv("LUMETTO_EXPECT_NO_TRAY_HOST")) GTEST_SKIP() << "a tray host runs";
  auto t = GtkTray::create(options());
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().starts_with("no system tray host on display")) << t.error();
}

TEST_F(TrayGtk, EmbedsAndReadsBackWhatWasSet) {
  if (std::getenv("LUMETTO_EXPECT_NO_TRAY_HOST")) GTEST_SKIP() << "no tray host runs";
  auto made = GtkTray::create(options());
  ASSERT_TRUE(made) << made.error();
  GtkTray& t = **made;
  EXPECT_TRUE(spin_until([&] { return gtk_status_icon_is_embedded(t.status_icon()); }))
      << "the tray host did not embed the icon";
  EXPECT_TRUE(t.registered());

  // The built-in menu.
  EXPECT_EQ(label(t.item("show")), "打开Lumetto");
  EXPECT_EQ(label(t.item("fx")), "鼠标动效");
  EXPECT_EQ(label(t.item("restore")), "还原默认光标");
  EXPECT_EQ(label(t.item("quit")), "退出");
  EXPECT_FALSE(checked(t.item("fx")));
  EXPECT_FALSE(gtk_widget_get_sensitive(t.item("restore")));
  GList* children = gtk_container_get_children(GTK_CONTAINER(t.menu()));
  std::vector<bool> separators;
  for (GList* c = children; c; c = c->next)
    separators.push_back(GTK_IS_SEPARATOR_MENU_ITEM(c->data));
  g_list_free(children);
  EXPECT_EQ(separators, (std::vector<bool>{false, true, false, false, true, false}));
  gchar* tip = gtk_status_icon_get_tooltip_text(t.status_icon());
  EXPECT_STREQ(tip, "Lumetto");
  g_free(tip);

  // Set from code: the check mark changes and no menu choice is reported.
  ASSERT_TRUE(t.set_text("fx", "Cursor effects"));
  ASSERT_TRUE(t.set_checked("fx", true));
  ASSERT_TRUE(t.set_enabled("restore", true));
  ASSERT_TRUE(t.set_tooltip(""));
  EXPECT_EQ(label(t.item("fx")), "Cursor effects");
  EXPECT_TRUE(checked(t.item("fx")));
  EXPECT_TRUE(gtk_widget_get_sensitive(t.item("restore")));
  EXPECT_TRUE(chosen.empty());
  EXPECT_FALSE(t.set_text("nothing", "x"));

  // Chosen by the user: reported once, and the mark stays as last set until it is set again.
  gtk_menu_item_activate(GTK_MENU_ITEM(t.item("fx")));
  EXPECT_EQ(chosen, (std::vector<std::string>{"fx"}));
  EXPECT_TRUE(checked(t.item("fx")));
  gtk_menu_item_activate(GTK_MENU_ITEM(t.item("quit")));
  EXPECT_EQ(chosen, (std::vector<std::string>{"fx", "quit"}));
}

// Without a watcher the StatusNotifier tray shows the XEmbed icon at once, with the same menu,
// and keeps the icon's own title while the tooltip changes; with neither host it is refused.
TEST_F(TrayGtk, StatusNotifierTrayWithoutAWatcher) {
  ASSERT_TRUE(missing_status_notifier_watcher());
  auto made = StatusNotifierTray::create(options(), {});
  if (std::getenv("LUMETTO_EXPECT_NO_TRAY_HOST")) {
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with(
        "no StatusNotifier watcher on the session bus; no system tray host on display :"))
        << made.error();
    return;
  }
  ASSERT_TRUE(made) << made.error();
  StatusNotifierTray& t = **made;
  ASSERT_NE(t.fallback(), nullptr);
  GtkStatusIcon* icon = t.fallback()->status_icon();
  EXPECT_TRUE(spin_until([&] { return gtk_status_icon_is_embedded(icon); }));
  EXPECT_TRUE(t.registered());
  EXPECT_FALSE(t.connected());

  ASSERT_TRUE(t.set_text("show", "Open"));
  ASSERT_TRUE(t.set_checked("fx", true));
  ASSERT_TRUE(t.set_tooltip("Lumetto test"));
  EXPECT_EQ(label(t.fallback()->item("show")), "Open");
  EXPECT_TRUE(checked(t.fallback()->item("fx")));
  gchar* tip = gtk_status_icon_get_tooltip_text(icon);
  EXPECT_STREQ(tip, "Lumetto test");
  g_free(tip);
  EXPECT_STREQ(gtk_status_icon_get_title(icon), "Lumetto");
  EXPECT_STREQ(app_indicator_get_title(t.indicator()), "Lumetto test");
  gtk_menu_item_activate(GTK_MENU_ITEM(t.fallback()->item("show")));
  EXPECT_EQ(chosen, (std::vector<std::string>{"show"}));
}

}  // namespace
}  // namespace app

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
