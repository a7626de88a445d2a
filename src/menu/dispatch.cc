/*
 * Maps the id of a chosen menu item to its effect: a script run in the page, a window operation or
 * the end of the process. A choice enters through handle_menu_choice and is looked up in the
 * constant table by menu_action, which turns the row's pattern into an action kind and a script;
 * dispatch_menu_choice then logs it and carries it out. The log line and the exit go through hooks
 * that a caller can replace, while flushing the log does not. The ids have to match the Item rows
 * of the catalogue one to one.
 */
#include "menu/dispatch.h"

#include <array>
#include <cstdlib>

#include "base/log.h"

namespace quarvel::menu {
namespace {

// The name is a method of window.menuHandlers in the page, and script_of builds the call around
// it. It is given apart from the id because the spelling can differ: "import_csv" calls importCSV.
constexpr DispatchRow handler(std::string_view id, std::string_view log, std::string_view name) {
  return {id, log, Pattern::Handler, name};
}
// The pattern picks the page object, so the row carries only the method name: "security" leads to
// window.userMenuHandlers.showSecurity().
constexpr DispatchRow user_handler(std::string_view id, std::string_view log, std::string_view name) {
  return {id, log, Pattern::UserHandler, name};
}
// Same shape for window.standardsMenuHandlers: the id "standards" leads to openStandardsManager().
constexpr DispatchRow standards_handler(std::string_view id, std::string_view log,
                                        std::string_view name) {
  return {id, log, Pattern::StandardsHandler, name};
}
// Here the last argument is complete JavaScript, passed on unchanged, so the row itself has to
// test for page objects that may be absent.
constexpr DispatchRow script(std::string_view id, std::string_view log, std::string_view text) {
  return {id, log, Pattern::Script, text};
}
// The pattern is the whole instruction, so the argument stays empty. Pass only Minimize, Maximize
// or Quit: kind_of treats the other patterns as page scripts.
constexpr DispatchRow window_action(std::string_view id, std::string_view log, Pattern pattern) {
  return {id, log, pattern, {}};
}

// clang-format off
constexpr auto kDispatch = std::to_array<DispatchRow>({
    script("new_project", "Menu: Nouveau projet",
           "if (window.projectMenu) window.projectMenu.showNewProjectModal(); else if (window.menuHandlers) window.menuHandlers.newProject();"),
    handler("open", "Menu: Ouvrir", "open"),
    handler("manage_projects", "Menu: Gérer les projets", "manageProjects"),
    script("close_project", "Menu: Fermer projet",
           "if (window.projectMenu && window.projectMenu.hasProject) window.projectMenu.closeProject().then(() => window.projectMenu.init()); else if (window.menuHandlers) window.menuHandlers.closeProject();"),
    handler("save", "Menu: Sauvegarder", "save"),
    handler("save_as", "Menu: Sauvegarder sous", "saveAs"),
    handler("import_csv", "Menu: Import CSV", "importCSV"),
    handler("import_excel", "Menu: Import Excel", "importExcel"),
    handler("import_instrument", "Menu: Import instrument", "importInstrument"),
    handler("import_database", "Menu: Import base de données", "importDatabase"),
    handler("export", "Menu: Exporter résultats", "export"),
    script("export_project", "Menu: Exporter projet (.qvp)",
           "if (window.projectMenu && window.projectMenu.hasProject) window.projectMenu.exportProject(); else showNotification('Aucun projet actif', 'warning');"),
    window_action("quit", "Menu: Quitter", Pattern::Quit),
    script("tessel", "Menu: Quarvel Tessel",
           "window.location.href = '/advanced_analysis'"),
    handler("new_workflow", "Menu: Nouveau workflow", "newWorkflow"),
    handler("template_standard", "Menu: Template - Analyse standard", "templateStandard"),
    handler("template_geographic", "Menu: Template - Traçabilité géographique", "templateGeographic"),
    handler("template_purification", "Menu: Template - Purification", "templatePurification"),
    handler("template_custom", "Menu: Template - Personnalisé", "templateCustom"),
    handler("save_workflow", "Menu: Sauvegarder workflow", "saveWorkflow"),
    handler("save_workflow_as", "Menu: Sauvegarder workflow sous", "saveWorkflowAs"),
    handler("load_workflow", "Menu: Charger workflow", "loadWorkflow"),
    handler("run_workflow", "Menu: Exécuter workflow", "runWorkflow"),
    handler("validate_workflow", "Menu: Valider workflow", "validateWorkflow"),
    handler("export_workflow_image", "Menu: Exporter workflow en image", "exportWorkflowImage"),
    handler("share_workflow", "Menu: Partager workflow", "shareWorkflow"),
    handler("workflow_history", "Menu: Historique workflow", "workflowHistory"),
    script("exit_tessel", "Menu: Quitter Tessel",
           "window.location.href = '/'"),
    handler("undo", "Menu: Annuler", "undo"),
    handler("redo", "Menu: Rétablir", "redo"),
    script("preferences", "Menu: Préférences",
           "if (typeof window.showPreferencesModal === 'function') { window.showPreferencesModal(); } else { console.error('showPreferencesModal not found'); }"),
    handler("zoom_in", "Menu: Zoom avant", "zoomIn"),
    handler("zoom_out", "Menu: Zoom arrière", "zoomOut"),
    handler("zoom_reset", "Menu: Zoom par défaut", "zoomReset"),
    handler("fullscreen", "Menu: Plein écran", "fullscreen"),
    handler("toggle_theme", "Menu: Toggle theme", "toggleTheme"),
    handler("toggle_sidebar", "Menu: Toggle sidebar", "toggleSidebar"),
    handler("toggle_results", "Menu: Toggle résultats", "toggleResults"),
    handler("toggle_grid", "Menu: Toggle grille", "toggleGrid"),
    handler("reset_view", "Menu: Réinitialiser vue", "resetView"),
    handler("quick_analysis", "Menu: Analyse rapide", "quickAnalysis"),
    handler("recent_analyses", "Menu: Analyses récentes", "recentAnalyses"),
    handler("compare_samples", "Menu: Comparer échantillons", "compareSamples"),
    handler("batch_analysis", "Menu: Analyse par lot", "batchAnalysis"),
    handler("search_samples", "Menu: Recherche échantillons", "searchSamples"),
    handler("advanced_filters", "Menu: Filtres avancés", "advancedFilters"),
    handler("visualization_3d", "Menu: Visualisation 3D", "visualization3d"),
    handler("isotope_calculator", "Menu: Calculatrice isotopique", "isotopeCalculator"),
    handler("unit_converter", "Menu: Convertisseur unités", "unitConverter"),
    handler("report_generator", "Menu: Générateur rapport", "reportGenerator"),
    handler("export_graphics", "Menu: Export graphiques", "exportGraphics"),
    handler("data_validation", "Menu: Validation données", "dataValidation"),
    handler("python_console", "Menu: Console Python", "pythonConsole"),
    handler("ml_settings", "Menu: Paramètres ML", "mlSettings"),
    handler("plugins_manager", "Menu: Gestionnaire de plugins", "pluginsManager"),
    handler("browse_plugins", "Menu: Parcourir bibliothèque plugins", "browsePlugins"),
    handler("my_plugins", "Menu: Mes plugins installés", "myPlugins"),
    handler("install_plugin", "Menu: Installer un plugin", "installPlugin"),
    handler("plugin_settings", "Menu: Paramètres des plugins", "pluginSettings"),
    handler("check_plugin_updates", "Menu: Vérifier mises à jour plugins", "checkPluginUpdates"),
    handler("create_plugin", "Menu: Créer un plugin", "createPlugin"),
    handler("plugin_documentation", "Menu: Documentation développeurs plugins", "pluginDocumentation"),
    handler("add_sample_manual", "Menu: Ajouter échantillon", "addSampleManual"),
    handler("manage_samples", "Menu: Gérer échantillons", "manageSamples"),
    handler("import_batch_samples", "Menu: Import batch échantillons", "importBatchSamples"),
    script("download_csv_template", "Menu: Télécharger modèle CSV",
           "if (window.dataMenuHandlers) window.dataMenuHandlers.downloadCSVTemplate()"),
    handler("export_selection", "Menu: Export sélection", "exportSelection"),
    handler("normalize_data", "Menu: Normaliser données", "normalizeData"),
    handler("view_archives", "Menu: Voir archives", "viewArchives"),
    handler("clean_database", "Menu: Nettoyer BDD", "cleanDatabase"),
    handler("backup_database", "Menu: Backup BDD", "backupDatabase"),
    handler("restore_database", "Menu: Restore BDD", "restoreDatabase"),
    handler("sync_cloud", "Menu: Sync cloud", "syncCloud"),
    standards_handler("standards", "Menu: Standards isotopiques", "openStandardsManager"),
    standards_handler("add_standard", "Menu: Ajouter standard", "addStandard"),
    standards_handler("normalization", "Menu: Normalisation", "showNormalizationModal"),
    standards_handler("auto_normalize", "Menu: Automatiser normalisation", "showAutoNormalizeModal"),
    handler("elements", "Menu: Gérer les éléments", "elements"),
    handler("add_element", "Menu: Ajouter un élément", "addElement"),
    handler("crm", "Menu: Liste CRM", "crm"),
    handler("add_crm", "Menu: Ajouter CRM", "addCrm"),
    handler("import_georem_crm", "Menu: Import Georem", "importGeoremCrm"),
    handler("stats_crm", "Menu: Statistiques CRM", "statsCrm"),
    handler("compare_crm", "Menu: Comparaison CRM", "compareCrm"),
    handler("import_export_crm", "Menu: Import/Export CRM", "importExportCrm"),
    user_handler("my_profile", "Menu: Mon Profil", "showProfile"),
    user_handler("security", "Menu: Sécurité", "showSecurity"),
    user_handler("preferences_user", "Menu: Préférences utilisateur", "showPreferences"),
    user_handler("user_management", "Menu: Gestion utilisateurs", "showUserManagement"),
    user_handler("logs_audit", "Menu: Logs & Audit", "showLogsAudit"),
    user_handler("system_config", "Menu: Configuration système", "showSystemConfig"),
    user_handler("lock_session", "Menu: Verrouiller session", "lockSession"),
    user_handler("logout", "Menu: Déconnexion", "logout"),
    window_action("minimize", "Menu: Minimiser", Pattern::Minimize),
    window_action("maximize", "Menu: Maximiser", Pattern::Maximize),
    handler("new_window", "Menu: Nouvelle fenêtre", "newWindow"),
    script("nav_back", "Menu: Navigation arrière",
           "window.history.back()"),
    script("nav_forward", "Menu: Navigation avant",
           "window.history.forward()"),
    handler("navigation_history", "Menu: Historique navigation", "navigationHistory"),
    handler("open_windows", "Menu: Fenêtres ouvertes", "openWindows"),
    handler("documentation", "Menu: Documentation", "documentation"),
    handler("tutorials", "Menu: Tutoriels", "tutorials"),
    handler("keyboard_shortcuts", "Menu: Raccourcis clavier", "keyboardShortcuts"),
    handler("check_updates", "Menu: Vérifier mises à jour", "checkUpdates"),
    handler("changelog", "Menu: Changelog", "changelog"),
    handler("report_bug", "Menu: Signaler bug", "reportBug"),
    handler("contact_support", "Menu: Contacter support", "contactSupport"),
    handler("training_videos", "Menu: Vidéos formation", "trainingVideos"),
    handler("community_forum", "Menu: Forum communauté", "communityForum"),
    handler("about", "Menu: À propos", "about"),
    handler("license", "Menu: Licence d'utilisation", "usageLicense"),
});
// clang-format on

std::string script_of(const DispatchRow& row) {
  // Spliced into the script without quoting or escaping, so for the three handler patterns it has
  // to be a plain JavaScript method name.
  const std::string name(row.arg);
  switch (row.pattern) {
    case Pattern::Handler:
      // For "open" this gives: if (window.menuHandlers) window.menuHandlers.open(). On a page
      // without that object the test is false and the choice has no effect there.
      return "if (window.menuHandlers) window.menuHandlers." + name + "()";
    case Pattern::UserHandler:
      // Optional chaining covers a missing object as well as a missing method, so either one makes
      // the choice do nothing. The name therefore appears twice in the script.
      return "if (window.userMenuHandlers?." + name + ") window.userMenuHandlers." + name + "();";
    case Pattern::StandardsHandler:
      // Tests the object only, as for the Handler pattern; the method itself has to exist wherever
      // the object does.
      return "if (window.standardsMenuHandlers) window.standardsMenuHandlers." + name + "()";
    case Pattern::Script:
      return name;
    default:
      // Window operations and Quit have no script; dispatch_menu_choice reads the script only for
      // PageScript.
      return {};
  }
}

// The four script patterns differ only in how script_of builds their text, so they share
// PageScript. A new Pattern without a case here would become a page script too, and an empty one
// if script_of lacks it as well.
MenuAction::Kind kind_of(Pattern pattern) {
  switch (pattern) {
    case Pattern::Minimize:
      return MenuAction::Kind::Minimize;
    case Pattern::Maximize:
      return MenuAction::Kind::Maximize;
    case Pattern::Quit:
      return MenuAction::Kind::Quit;
    default:
      return MenuAction::Kind::PageScript;
  }
}

}  // namespace

// The span refers to the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const DispatchRow> dispatch_table() { return kDispatch; }

// Only looks up: nothing is logged or run here. Ids are compared byte for byte, so case matters,
// and an id outside the table gives nullopt. For example, "quit" gives the log text "Menu:
// Quitter", kind Quit and an empty script, while "nav_back" gives PageScript with
// "window.history.back()".
std::optional<MenuChoice> menu_action(std::string_view id) {
  for (const auto& row : kDispatch) {
    if (row.id == id) return MenuChoice{std::string(row.log), {kind_of(row.pattern), script_of(row)}};
  }
  return std::nullopt;
}

// With these hooks the line goes to log_line, and exit ends the process at once without returning.
DispatchHooks default_dispatch_hooks() {
  return {[](std::string_view text) { log_line(text); },
          // _Exit, not exit: no atexit handlers or static destructors run
          // while GTK is still inside a signal handler.
          [](int status) { std::_Exit(status); }};
}

// Uses the default hooks, so for "quit" this call does not return.
void handle_menu_choice(shell::Window& window, const std::string& id) {
  dispatch_menu_choice(window, id, default_dispatch_hooks());
}

// Looks the id up, logs, then acts, in that order. With an exit hook that returns, the function
// returns after a Quit as well, so the outcome can be observed without ending the process.
void dispatch_menu_choice(shell::Window& window, const std::string& id, const DispatchHooks& hooks) {
  auto choice = menu_action(id);
  // An unknown id leaves no trace: no log line and no action.
  if (!choice) return;
  // Logged before acting, because Quit may not return and its line has to be written before the
  // flush below.
  hooks.log(choice->log);
  // Failures of the window operations are ignored: the window may be going away.
  switch (choice->action.kind) {
    case MenuAction::Kind::PageScript:
      // script_of has already built the full text, so the window gets one string to run, and tests
      // for page objects happen inside the page.
      window.eval(choice->action.script);
      break;
    case MenuAction::Kind::Minimize:
      window.minimize();
      break;
    case MenuAction::Kind::Maximize:
      window.maximize();
      break;
    case MenuAction::Kind::Quit:
      // The server is deliberately left running; only the log is saved.
      flush_log();
      // Comes after the flush because std::_Exit skips the usual cleanup, so no later step would
      // save lines still held back.
      hooks.exit(0);
      break;
  }
}

}  // namespace quarvel::menu
