// The shortcuts of the assistant's settings that the tips and the
// demonstrations show, and what they are before anyone changes them.
export interface ShortcutSettings {
  chatShortcut?: string;
  visionShortcut?: string;
  panelShortcut?: string;
  clipboardShortcut?: string;
}

// The shortcuts outside the program: the settings' defaults.
export const DEFAULT_SHORTCUTS: Readonly<ShortcutSettings> = {
  chatShortcut: "",
  visionShortcut: "Control+Shift+4",
  panelShortcut: "Control+Shift+1",
  clipboardShortcut: "Control+Shift+2",
};
