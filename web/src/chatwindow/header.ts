// The chat window's header, which stands for the frameless window's title
// bar: the pet's face and name, the topics and new-topic buttons, the pin and
// the collapse button. It owns the pin's state and the faces of the pets,
// read ahead so that the topic list can draw them at once.
import { element as node } from "../chat/pageKit";
import { t } from "../i18n/language";
import { iconButton } from "./iconButton";

export interface PetState {
  pets?: { id: string; displayName?: string }[];
  settings?: { activeId?: string | null; theme?: unknown; skin?: unknown };
}

export interface HeaderHooks {
  topics(): void;
  newTopic(): void;
  pin(): void;
  collapse(): void;
  // A press on the header outside its buttons: the window follows the pointer.
  drag(): void;
  // The address of a pet's face, "" when it has none.
  petFace(id: string): Promise<string>;
}

export interface ChatHeader {
  readonly element: HTMLElement;
  readonly pinned: boolean;
  setPinned(on: boolean): void;
  setTopicsOpen(open: boolean): void;
  // The active pet (else the first) gives its name and face.
  showPet(state: PetState | null): void;
  faceOf(pet: string): string | undefined;
}

export function chatHeader(hooks: HeaderHooks): ChatHeader {
  const element = node("header", "chat-header", { title: t("chat.drag") });
  const face = node("img", "chat-face", { alt: "" });
  face.hidden = true;
  const name = node("span", "chat-name");
  name.textContent = t("app.name");
  const topicsButton = iconButton("chat-topics-button", t("chat.topics"), "topics");
  topicsButton.setAttribute("aria-pressed", "false");
  const newTopicButton = iconButton("chat-new-topic", t("chat.newTopic"), "add");
  const pinButton = iconButton("chat-pin", t("chat.pin"), "pin");
  pinButton.setAttribute("aria-pressed", "true");
  const collapseButton = iconButton("chat-collapse", t("chat.collapse"), "collapse");
  element.append(face, name, topicsButton, newTopicButton, pinButton, collapseButton);

  element.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || (event.target as Element | null)?.closest("button")) return;
    hooks.drag();
  });
  topicsButton.addEventListener("click", () => hooks.topics());
  newTopicButton.addEventListener("click", () => hooks.newTopic());
  pinButton.addEventListener("click", () => hooks.pin());
  collapseButton.addEventListener("click", () => hooks.collapse());

  const faces = new Map<string, string>();
  // A face asked for an earlier pet must not land on a later one.
  let facing = 0;

  return {
    element,
    get pinned() {
      return pinButton.getAttribute("aria-pressed") === "true";
    },
    setPinned: (on) => pinButton.setAttribute("aria-pressed", String(on)),
    setTopicsOpen: (open) => topicsButton.setAttribute("aria-pressed", String(open)),
    faceOf: (pet) => faces.get(pet),
    showPet(state) {
      const pets = state?.pets ?? [];
      const pet = pets.find((candidate) => candidate.id === state?.settings?.activeId) ?? pets[0];
      name.textContent = pet?.displayName || t("app.name");
      const mine = ++facing;
      if (!pet) {
        face.hidden = true;
        face.removeAttribute("src");
      } else {
        void hooks.petFace(pet.id).then((address) => {
          if (mine !== facing) return;
          face.hidden = address === "";
          if (address) face.src = address;
        });
      }
      for (const other of pets) {
        if (!faces.has(other.id)) void hooks.petFace(other.id).then((address) => address && faces.set(other.id, address));
      }
    },
  };
}
