/// <reference types="vitest/config" />
import { defineConfig } from "vite";

import { messageTables } from "./vite.messages.mjs";

export default defineConfig({
  plugins: [messageTables()],
  server: {
    // The message tables live beside the host, outside this project.
    fs: { allow: [".", "../apps/shared/locales", "../assets/sample-pet"] },
  },
  build: {
    // The host compiles this folder into its asset table.
    outDir: "../build/web",
    emptyOutDir: true,
    assetsDir: "assets",
    // WebKit preloads modules natively; the polyfill would only add code.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts"],
    // Style sheets whose rules a test reads through jsdom's computed styles;
    // the others load empty.
    css: {
      include: [
        /\/chatwindow\/chatWindow\.css$/,
        /\/nesto\/model\/modelSetup\.css$/,
        /\/snip\/card\.css$/,
        /\/bubble\/bubble\.css$/,
        /\/files\/files\.css$/,
        /\/chat\/renderReply\.css$/,
        /\/focus\/focus\.css$/,
        /\/pet\/page\.css$/,
        // Any sheet a test reads as text.
        /\.css\?raw$/,
      ],
    },
    // Pages load their heavy renderers lazily; a busy machine needs the room.
    testTimeout: 20000,
  },
});
