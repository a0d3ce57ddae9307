/*
 * Builds a GTK menu from a list of entries and reports the user's choices by entry id. Each entry
 * with an id is indexed by that id, and its "activate" signal leads to one shared handler, which
 * passes the id to the callback. The setters look items up in the same index and return an error
 * for an unknown id. Check marks are held apart from the widgets, so that a click can be undone on
 * screen.
 */
#include "shell/linux/tray_menu.h"

namespace app {

TrayMenu::TrayMenu(const std::vector<TrayMenuEntry>& entries,
                   std::function<void(std::string_view)> on_menu)
    : on_menu_(std::move(on_menu)) {
  menu_ = gtk_menu_new();
  // Takes over the floating reference, so the menu lives until the destructor drops it.
  g_object_ref_sink(menu_);
  for (const auto& e : entries) {
    GtkWidget* w = nullptr;
    switch (e.kind) {
      case TrayMenuEntry::Kind::Separator:
        w = gtk_separator_menu_item_new();
        break;
      case TrayMenuEntry::Kind::Check:
        w = gtk_check_menu_item_new_with_label(e.text.c_str());
        // Set before "activate" is connected below, so the initial mark is not reported as a
        // choice.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), e.checked);
        checked_[w] = e.checked;
        break;
      case TrayMenuEntry::Kind::Item:
        w = gtk_menu_item_new_with_label(e.text.c_str());
        break;
    }
    if (!e.id.empty()) {
      gtk_widget_set_sensitive(w, e.enabled);
      g_object_set_data_full(G_OBJECT(w), "tray-id", g_strdup(e.id.c_str()), g_free);
      handlers_[w] = g_signal_connect(w, "activate", G_CALLBACK(&TrayMenu::on_item_activate), this);
      // With a repeated id the later item wins the lookup, though both still report that id.
      items_[e.id] = w;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
  }
  gtk_widget_show_all(menu_);
}

TrayMenu::~TrayMenu() {
  // Disconnected first, so no item can call back into this object during teardown.
  for (auto& [w, handler] : handlers_) g_signal_handler_disconnect(w, handler);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void TrayMenu::on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<TrayMenu*>(data);
  GtkWidget* w = GTK_WIDGET(item);
  // A check item has already flipped its mark; the mark follows only set_checked, so it is
  // put back (with this handler blocked, as setting it emits "activate" again).
  if (auto c = self->checked_.find(w); c != self->checked_.end()) {
    g_signal_handler_block(w, self->handlers_[w]);
    // With false stored, a click shows true, this restores false, and the id is still reported.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), c->second);
    g_signal_handler_unblock(w, self->handlers_[w]);
  }
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "tray-id"));
  // Comes last, so a set_checked made by the callback is not overwritten by the restore above.
  if (id && self->on_menu_) self->on_menu_(id);
}

GtkWidget* TrayMenu::item(std::string_view id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

std::expected<void, std::string> TrayMenu::set_text(std::string_view id, std::string_view text) {
  GtkWidget* w = item(id);
  if (!w) return std::unexpected("no tray item `" + std::string(id) + "`");
  gtk_menu_item_set_label(GTK_MENU_ITEM(w), std::string(text).c_str());
  return {};
}

std::expected<void, std::string> TrayMenu::set_checked(std::string_view id, bool on) {
  GtkWidget* w = item(id);
  if (!w || !GTK_IS_CHECK_MENU_ITEM(w))
    return std::unexpected("no tray check item `" + std::string(id) + "`");
  // Stored as well as shown, since the next click restores the mark from here.
  checked_[w] = on;
  // Setting the mark emits "activate", which must not count as the user's choice.
  g_signal_handler_block(w, handlers_[w]);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), on);
  g_signal_handler_unblock(w, handlers_[w]);
  return {};
}

std::expected<void, std::string> TrayMenu::set_enabled(std::string_view id, bool on) {
  GtkWidget* w = item(id);
  if (!w) return std::unexpected("no tray item `" + std::string(id) + "`");
  gtk_widget_set_sensitive(w, on);
  return {};
}

}  // namespace app
