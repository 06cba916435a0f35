// The message tables merged along each language's chain when the pages are
// built (vite.messages.mjs), by registry id.
declare module "virtual:message-tables" {
  const tables: Readonly<Record<string, () => Promise<Readonly<Record<string, string>>>>>;
  export default tables;
}
