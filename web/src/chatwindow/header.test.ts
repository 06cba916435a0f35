// The header on its own: the pet it names, faces that arrive late, and what
// a press on it does.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./header";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./header");
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("the chat window's header", () => {
  it("names the active pet and never shows a face that came for an earlier one", async () => {
    // Every question for a pet's face waits until the test answers that pet.
    const waiting = new Map<string, ((address: string) => void)[]>();
    const answer = (id: string, address: string) => waiting.get(id)?.forEach((resolve) => resolve(address));
    const header = M.chatHeader({
      topics() {},
      newTopic() {},
      pin() {},
      collapse() {},
      drag() {},
      petFace: (id) => new Promise((resolve) => waiting.set(id, [...(waiting.get(id) ?? []), resolve])),
    });
    const face = header.element.querySelector<HTMLImageElement>(".chat-face")!;
    const pets = [{ id: "a", displayName: "Ann" }, { id: "b", displayName: "Bo" }];
    header.showPet({ pets, settings: { activeId: "a" } });
    header.showPet({ pets, settings: { activeId: "b" } });
    expect(header.element.querySelector(".chat-name")!.textContent).toBe("Bo");
    answer("a", "data:ann");
    await flush();
    expect(face.hidden).toBe(true);
    answer("b", "data:bo");
    await flush();
    expect([face.hidden, face.getAttribute("src")]).toEqual([false, "data:bo"]);
    // Faces of the other pets were read ahead for the topic list.
    expect(header.faceOf("a")).toBe("data:ann");
    header.showPet({ pets: [] });
    expect([face.hidden, header.element.querySelector(".chat-name")!.textContent]).toEqual([true, "Tovel"]);
  });

  it("drags the window from its empty part, and its buttons do what they name", () => {
    const events: string[] = [];
    const on = (name: string) => () => void events.push(name);
    const header = M.chatHeader({
      topics: on("topics"),
      newTopic: on("new"),
      pin: on("pin"),
      collapse: on("collapse"),
      drag: on("drag"),
      petFace: async () => "",
    });
    const press = (target: Element, button = 0) => target.dispatchEvent(new MouseEvent("mousedown", { button, bubbles: true }));
    press(header.element.querySelector(".chat-name")!);
    press(header.element, 2);
    press(header.element.querySelector(".chat-pin")!);
    for (const name of [".chat-topics-button", ".chat-new-topic", ".chat-pin", ".chat-collapse"])
      header.element.querySelector<HTMLButtonElement>(name)!.click();
    expect(events).toEqual(["drag", "topics", "new", "pin", "collapse"]);
  });
});
