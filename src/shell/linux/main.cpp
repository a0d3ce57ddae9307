// Process entry of the desktop program.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include "app/router.h"
#include "app/setup.h"
#include "app/tray.h"
#include "config/app_config.h"
#include "create/skin_scheme.h"
#include "platform/assets.h"
#include "platform/linux/single_instance.h"
#include "shell/command_table.h"
#include "shell/linux/desktop_shell.h"
#include "shell/linux/tray_gtk.h"

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// The configuration is built once, on a thread of its own with an 8 MiB stack, and joined.
const config::AppConfig& build_configuration() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  const config::AppConfig* built = nullptr;
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        prctl(PR_SET_NAME, "context creatio");  // "context creation", cut to the 15-byte limit
        *static_cast<const config::AppConfig**>(out) = &config::build_context();
        return nullptr;
      },
      &built);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return *built;
}

}  // namespace

int main(int argc, char** argv) {
  // The single-instance guard is left out when QL_SELFTEST is present in any form, even empty.
  const bool guarded = std::getenv("QL_SELFTEST") == nullptr;

  // The configuration is complete before anything of the application is built. (The opener,
  // the `skin` scheme and the command channel are facilities of the shell itself.)
  auto config_ptr = &build_configuration();
  const config::AppConfig& config = *config_ptr;

  // Building the application: the guard acts first, so a second start ends here, before it
  // has touched the display or any file of the program.
  std::optional<app::SingleInstance> instance;
  if (guarded) {
    auto got = app::SingleInstance::acquire(app::SingleInstance::folder_for(config.identifier));
    if (!got) fatal("failed to start the app: single-instance guard: " + got.error());
    if (std::holds_alternative<app::SingleInstance::HandedOver>(*got)) return 0;
    instance.emplace(std::move(std::get<app::SingleInstance>(*got)));
  }
  if (!gtk_init_check(&argc, &argv)) fatal("failed to start the app: cannot open the display");

  auto env = app::SetupEnv::from_process();
  auto data_dir = app::resolve_data_dir(env, config.identifier);
  std::filesystem::path cache_home;
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && c[0] == '/')
    cache_home = c;
  else if (const char* h = std::getenv("HOME"))
    cache_home = std::filesystem::path(h) / ".cache";
  else
    cache_home = "/tmp";

  // The shell is built on this thread, which runs the event loop; the router answers through it.
  static std::unique_ptr<app::DesktopShell> shell;
  static std::unique_ptr<app::Router> router;
  shell = std::make_unique<app::DesktopShell>(config, app::AssetTable(app::embedded_assets()));
  router = std::make_unique<app::Router>(*shell);
  app::register_all_commands(*router);
  shell->set_skin_handler(app::skin_scheme_handler(*router));
  shell->set_router(*router);
  shell->set_window_event_handler([](std::string_view label, app::WindowEvent event) {
    return app::on_window_event(*shell, *router, label, event);
  });
  app::set_default_window_icon({config.window_icon_png.begin(), config.window_icon_png.end()});
  shell->set_tray_icon_dir(cache_home / config.identifier / "tray");
  shell->init(data_dir ? *data_dir / "webview" : cache_home / config.identifier / "webview-data",
              cache_home / config.identifier / "webview");
  if (env.api_ca && !env.api_ca->empty()) {
    auto trusted =
        shell->trust_api_ca(env.api_base ? *env.api_base : config.default_api_base, *env.api_ca);
    if (!trusted) std::fprintf(stderr, "QL_API_CA: %s\n", trusted.error().c_str());
  }

  if (instance) {
    // A second start asks this one to show window `main`; nothing else is read or done.
    const guint watch = g_unix_fd_add(
        instance->listen_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto* guard = static_cast<app::SingleInstance*>(data);
          if (guard->accept_one()) app::show_main_window(*shell);
          return G_SOURCE_CONTINUE;
        },
        &*instance);
    shell->set_before_restart([&instance, watch] {
      g_source_remove(watch);
      instance->release();
    });
  }

  // When the loop is ready: window `main` first, then set-up, within this one dispatch.
  static app::SetupEnv setup_env = env;
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer cfg) -> gboolean {
        const auto& config = *static_cast<const config::AppConfig*>(cfg);
        if (auto made = shell->create_start_windows(); !made)
          fatal("failed to set up the app: cannot create window `main`: " + made.error());
        auto state = app::app_setup(*shell, *router, config, setup_env);
        if (!state) fatal("failed to set up the app: " + state.error());
        return G_SOURCE_REMOVE;
      },
      const_cast<config::AppConfig*>(config_ptr), nullptr);

  // The event loop; it ends only through Shell::exit.
  const int code = shell->run();
  // The process ends without running destructors: the guard's files go now.
  if (instance) instance->release();
  std::fflush(stdout);
  std::fflush(stderr);
  // Web processes and pool threads are left to the operating system.
  _exit(code);
}
