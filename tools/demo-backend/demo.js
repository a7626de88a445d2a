// Page side of the demo server: defines every object the shell's menu calls
// and shows each call in the log, plus buttons for the shell's commands.
'use strict';

(function () {
  const calls = document.getElementById('calls');

  function record(text, kind) {
    const item = document.createElement('li');
    item.textContent = text;
    if (kind) item.className = kind;
    calls.prepend(item);
    console.log('[demo] ' + text);
  }

  function recorder(objectName, names) {
    const object = {};
    for (const name of names) {
      object[name] = (...args) => {
        record(objectName + '.' + name + '(' + args.map((a) => JSON.stringify(a)).join(', ') + ')');
      };
    }
    return object;
  }

  // Every handler the menu calls through window.menuHandlers, menu by menu.
  const menuHandlerNames = [
    // File
    'newProject', 'open', 'manageProjects', 'closeProject', 'save', 'saveAs', 'importCSV',
    'importExcel', 'importInstrument', 'importDatabase', 'export',
    // Tessel
    'newWorkflow', 'templateStandard', 'templateGeographic', 'templatePurification',
    'templateCustom', 'saveWorkflow', 'saveWorkflowAs', 'loadWorkflow', 'runWorkflow',
    'validateWorkflow', 'exportWorkflowImage', 'shareWorkflow', 'workflowHistory',
    // Edit
    'undo', 'redo',
    // View
    'zoomIn', 'zoomOut', 'zoomReset', 'fullscreen', 'toggleTheme', 'toggleSidebar',
    'toggleResults', 'toggleGrid', 'resetView',
    // Analysis
    'quickAnalysis', 'recentAnalyses', 'compareSamples', 'batchAnalysis', 'searchSamples',
    'advancedFilters', 'visualization3d',
    // Tools
    'isotopeCalculator', 'unitConverter', 'reportGenerator', 'exportGraphics', 'dataValidation',
    'pythonConsole', 'mlSettings',
    // Plugins
    'pluginsManager', 'browsePlugins', 'myPlugins', 'installPlugin', 'pluginSettings',
    'checkPluginUpdates', 'createPlugin', 'pluginDocumentation',
    // Data
    'addSampleManual', 'manageSamples', 'importBatchSamples', 'exportSelection', 'normalizeData',
    'viewArchives', 'cleanDatabase', 'backupDatabase', 'restoreDatabase', 'syncCloud',
    // Elements
    'elements', 'addElement',
    // CRM
    'crm', 'addCrm', 'importGeoremCrm', 'statsCrm', 'compareCrm', 'importExportCrm',
    // Window
    'newWindow', 'navigationHistory', 'openWindows',
    // Help
    'documentation', 'tutorials', 'keyboardShortcuts', 'checkUpdates', 'changelog', 'reportBug',
    'contactSupport', 'trainingVideos', 'communityForum', 'about', 'usageLicense',
  ];

  window.menuHandlers = recorder('menuHandlers', menuHandlerNames);
  window.userMenuHandlers = recorder('userMenuHandlers', [
    'showProfile', 'showSecurity', 'showPreferences', 'showUserManagement', 'showLogsAudit',
    'showSystemConfig', 'lockSession', 'logout',
  ]);
  window.standardsMenuHandlers = recorder('standardsMenuHandlers', [
    'openStandardsManager', 'addStandard', 'showNormalizationModal', 'showAutoNormalizeModal',
  ]);
  window.dataMenuHandlers = recorder('dataMenuHandlers', ['downloadCSVTemplate']);

  const projectOpen = document.getElementById('project-open');
  window.projectMenu = {
    get hasProject() { return projectOpen.checked; },
    showNewProjectModal() { record('projectMenu.showNewProjectModal()'); },
    closeProject() {
      record('projectMenu.closeProject()');
      projectOpen.checked = false;
      return Promise.resolve();
    },
    init() { record('projectMenu.init()'); },
    exportProject() { record('projectMenu.exportProject()'); },
  };

  window.showPreferencesModal = () => record('showPreferencesModal()');
  window.showNotification = (text, level) =>
    record('showNotification(' + JSON.stringify(text) + ', ' + JSON.stringify(level) + ')', level);

  // The shell's commands, through its page bridge when the page runs inside it.
  const bridge = window.__QUARVEL__;
  const state = document.getElementById('bridge-state');
  const buttons = document.querySelectorAll('button[data-command]');
  if (!bridge || typeof bridge.invoke !== 'function') {
    state.textContent = 'Pont de l\'application absent : ouvrez cette page dans Quarvel.';
    buttons.forEach((button) => { button.disabled = true; });
  } else {
    state.textContent = 'Pont de l\'application présent.';
  }

  function argumentsFor(button) {
    const path = document.getElementById('file-path').value;
    switch (button.dataset.command) {
      case 'set_app_language': return { language: button.dataset.language };
      case 'read_text_file': return { path };
      case 'write_text_file': return { path, content: document.getElementById('file-content').value };
      default: return {};
    }
  }

  buttons.forEach((button) => {
    button.addEventListener('click', async () => {
      const command = button.dataset.command;
      const args = argumentsFor(button);
      record('invoke ' + command + ' ' + JSON.stringify(args));
      try {
        const result = await bridge.invoke(command, args);
        record('  → ' + JSON.stringify(result === undefined ? null : result), 'ok');
        if (command === 'read_text_file' && typeof result === 'string') {
          document.getElementById('file-content').value = result;
        }
      } catch (error) {
        record('  ✗ ' + (typeof error === 'string' ? error : JSON.stringify(error)), 'error');
      }
    });
  });

  document.getElementById('clear-log').addEventListener('click', () => { calls.textContent = ''; });
  record('page ' + location.pathname + ' prête');
})();
