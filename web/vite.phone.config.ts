// The page a phone opens, built apart from the program's own pages: the host
// serves it from fixed names (index.html, app.js, app.css) under /t/<code>/.
import { defineConfig } from "vite";

export default defineConfig({
  root: "src/phone",
  base: "./",
  build: {
    outDir: "../../../build/web/phone",
    emptyOutDir: true,
    assetsDir: "",
    modulePreload: false,
    rollupOptions: {
      output: { entryFileNames: "app.js", assetFileNames: "app[extname]" },
    },
  },
});
