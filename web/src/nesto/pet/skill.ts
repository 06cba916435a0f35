// The skill line: a pop-up that fetches where a built-in agent skill lies
// and offers the four-line task to copy into an outside AI agent.
import { t } from "../../i18n/language";
import type { LibraryClient, SkillPaths } from "../../library/client";
import type { Popups } from "./popup";
import { errorText } from "./text";

export interface SkillEntry {
  skill: "make-desktop-pet" | "find-pet-tool" | "teach-desktop-pet" | "dress-desktop-pet";
  title: string;
  lead: string;
  ask: string; // the request line that ends the task
}

// The task text: how to read the skill, where the data goes, the read-only
// rule, then the request.
export function taskText(paths: SkillPaths, ask: string): string {
  return [
    t("skill.read", { manifest: paths.manifest }),
    t("skill.env", { dataRoot: paths.dataRoot, inbox: paths.inbox }),
    t("skill.guard"),
    ask,
  ].join("\n");
}

export interface SkillDeps {
  doc: Document;
  client: LibraryClient;
  popups: Popups;
  notify: (text: string) => void;
  clipboard?: () => Clipboard | undefined;
}

export function openSkillPopup(deps: SkillDeps, anchor: HTMLElement, entry: SkillEntry): void {
  const { doc, client, popups } = deps;
  const box = doc.createElement("div");
  box.className = "pet-skill";
  box.dataset.skill = entry.skill;
  const title = doc.createElement("h3");
  title.textContent = entry.title;
  const lead = doc.createElement("p");
  lead.textContent = entry.lead;
  const code = doc.createElement("pre");
  code.className = "pet-skill-code";
  code.textContent = t("nesto.findingSkill");
  const copy = doc.createElement("button");
  copy.type = "button";
  copy.className = "pet-skill-copy";
  copy.textContent = t("nesto.copyLine");
  copy.disabled = true;
  box.append(title, lead, code, copy);
  popups.show(box, anchor);

  let task = "";
  if (!client.inApp) {
    code.textContent = t("nesto.copyInApp");
  } else {
    client.skillPaths(entry.skill).then(
      (paths) => {
        task = taskText(paths, entry.ask);
        code.textContent = task;
        copy.disabled = false;
        if (popups.current() === box) popups.place();
      },
      (error) => {
        code.textContent = errorText(error);
      },
    );
  }

  copy.addEventListener("click", async () => {
    if (!task) return;
    const clipboard = (deps.clipboard ?? (() => doc.defaultView?.navigator.clipboard))();
    try {
      if (!clipboard) throw new Error("no clipboard");
      await clipboard.writeText(task);
      popups.close();
      deps.notify(t("nesto.copied"));
    } catch {
      deps.notify(t("nesto.copyManually"));
    }
  });
}
