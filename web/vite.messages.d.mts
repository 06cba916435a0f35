import type { Plugin } from "vite";

export function messageTables(): Plugin;
