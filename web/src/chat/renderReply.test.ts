import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type * as Reply from "./renderReply";

// KaTeX and highlight.js are imported on first use; on a busy machine that
// first import alone can take seconds.
const LAZY_MODULE = { timeout: 15_000 };

let R: typeof Reply;

type Answer = (args: Record<string, unknown>) => { ok: boolean; value: unknown };
const calls: [string, Record<string, unknown>][] = [];
let answers: Record<string, Answer> = {};

// The host bridge of a page inside the shell: answers by command name and
// records every call.
function enterShell(): void {
  window.webkit = {
    messageHandlers: {
      tovel: {
        postMessage: async (text: string) => {
          const { cmd, args } = JSON.parse(text) as { cmd: string; args: Record<string, unknown> };
          calls.push([cmd, args]);
          const answer = answers[cmd]?.(args) ?? { ok: false, value: `Command ${cmd} not found` };
          return JSON.stringify(answer);
        },
      },
    },
  };
}

beforeAll(async () => {
  answers = { app_language: () => ({ ok: true, value: "en" }) };
  enterShell();
  await (await import("../i18n/language")).languageReady;
  R = await import("./renderReply");
});

beforeEach(() => {
  calls.length = 0;
  answers = {};
  delete window.webkit;
});

afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

function rendered(text: string, streaming = false): HTMLElement {
  const container = document.createElement("div");
  document.body.append(container);
  R.renderReply(container, text, streaming);
  return container;
}

describe("renderReply: Markdown", () => {
  it("renders the basics, one wrapper per top-level block", () => {
    const reply = rendered("# Title\n\nsome **bold** and *em*\nnext line\n\n\n- one\n- two\n\n> quoted\n\n| a | b |\n|---|:-:|\n| 1 | 2 |");
    expect(reply.classList.contains("rich-reply")).toBe(true);
    expect([...reply.children].map((block) => block.firstElementChild!.tagName)).toEqual([
      "H1", "P", "UL", "BLOCKQUOTE", "TABLE",
    ]);
    const paragraph = reply.children[1];
    expect(paragraph.querySelector("strong")!.textContent).toBe("bold");
    expect(paragraph.querySelector("em")!.textContent).toBe("em");
    expect(paragraph.querySelector("br")).not.toBeNull();
    expect(reply.querySelector("th[align=center]")!.textContent).toBe("b");
  });

  it("keeps a checked task-list item's checked, disabled box", () => {
    const boxes = [...rendered("- [x] done\n- [ ] open").querySelectorAll("input")];
    expect(boxes.map((box) => [box.type, box.checked, box.disabled])).toEqual([
      ["checkbox", true, true],
      ["checkbox", false, true],
    ]);
  });

  it.each([
    ["a script tag", "<script>alert(1)</script>", "<script>alert(1)</script>"],
    ["an image with an error handler", "look <img src=x onerror=alert(1)> here", "look <img src=x onerror=alert(1)> here"],
    ["a bold HTML tag", "<b>bold</b> text", "<b>bold</b> text"],
    ["an HTML block", "<div onclick=\"x()\">\nhi\n</div>", "<div onclick=\"x()\">hi</div>"],
    ["a link tag", '<a href="https://e.com" onmouseover="x()">e</a>', '<a href="https://e.com" onmouseover="x()">e</a>'],
    ["an iframe", "<iframe src=\"https://e.com\"></iframe>", "<iframe src=\"https://e.com\"></iframe>"],
  ])("shows %s from the model as literal text", (_, markdown, text) => {
    const reply = rendered(markdown);
    expect(reply.textContent!.trim()).toBe(text);
    for (const element of reply.querySelectorAll("*")) {
      expect(["DIV", "P", "BR"]).toContain(element.tagName);
      expect(element.getAttributeNames().filter((name) => name.startsWith("on"))).toEqual([]);
    }
  });

  it("shows a Markdown image only by its alt text and loads nothing", () => {
    const reply = rendered('![a cat](https://e.com/cat.png "t") and ![x](javascript:alert(1))');
    expect(reply.querySelector("img")).toBeNull();
    expect(reply.textContent!.trim()).toBe("a cat and x");
  });

  it("lets no event handler or style through a crafted link or code fence", () => {
    const reply = rendered(
      '[x](https://e.com "a\\" onclick=\\"alert(1)") [y](<https://e.com/" onclick="alert(1)>)\n\n```js" onclick="alert(1)\ncode\n```',
    );
    for (const element of reply.querySelectorAll("*")) {
      expect(element.getAttributeNames().filter((name) => name.startsWith("on") || name === "style")).toEqual([]);
    }
    expect(reply.querySelectorAll("a")).toHaveLength(2);
  });
});

describe("renderReply: links", () => {
  it("keeps only http and https links, opening them in a new window", () => {
    const reply = rendered(
      "[a](https://e.com/a) [b](HTTP://E.com/b) [rel](/docs) [mail](mailto:me@e.com) [js](javascript:alert(1)) [data](data:text/html,hi) [ftp](ftp://e.com) <https://e.com/auto>",
    );
    const links = [...reply.querySelectorAll("a")];
    expect(links.map((link) => [link.getAttribute("href"), link.target, link.rel])).toEqual([
      ["https://e.com/a", "_blank", "noopener noreferrer"],
      ["HTTP://E.com/b", "_blank", "noopener noreferrer"],
      ["https://e.com/auto", "_blank", "noopener noreferrer"],
    ]);
    expect(reply.textContent).toContain("a b rel mail js data ftp https://e.com/auto");
  });

  it("opens a link through the host inside the shell, and lets the browser do it outside", async () => {
    const reply = rendered("[a](https://e.com/a?q=1)");
    const link = reply.querySelector("a")!;
    const outside = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(outside);
    expect(outside.defaultPrevented).toBe(false);

    enterShell();
    answers.open_bubble_link = () => ({ ok: true, value: null });
    const inside = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(inside);
    expect(inside.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(calls).toEqual([["open_bubble_link", { url: "https://e.com/a?q=1" }]]));
  });
});

describe("renderReply: mathematics", () => {
  it("leaves two dollar amounts as text", () => {
    const reply = rendered("It costs $5 and later $10, or $3.50-$4.");
    expect(reply.querySelector(".inlineMath, .displayMath")).toBeNull();
    expect(reply.textContent!.trim()).toBe("It costs $5 and later $10, or $3.50-$4.");
  });

  it.each([
    ["single dollar signs", "so $x^2$ grows"],
    ["escaped round brackets", "so \\(x^2\\) grows"],
    ["escaped square brackets inside a paragraph", "so \\[x^2\\] grows"],
  ])("typesets x squared between %s as an inline formula", async (_, markdown) => {
    const reply = rendered(markdown);
    const span = reply.querySelector<HTMLElement>("p > span.inlineMath")!;
    expect(span.textContent).toBe("x^2");
    await vi.waitFor(() => expect(span.querySelector(".katex")).not.toBeNull(), LAZY_MODULE);
    expect(span.querySelector(".katex-display")).toBeNull();
    expect(reply.textContent!.trim()).toMatch(/^so .* grows$/s);
  });

  it.each([
    ["double dollar signs", "before\n$$\n\\frac{a}{b}\n$$\nafter"],
    ["escaped square brackets", "before\n\\[\n\\frac{a}{b}\n\\]\nafter"],
  ])("typesets a formula between %s on its own lines as a display formula", async (_, markdown) => {
    const reply = rendered(markdown);
    expect(reply.children).toHaveLength(3);
    const span = reply.children[1].querySelector<HTMLElement>("span.displayMath")!;
    await vi.waitFor(() => expect(span.querySelector(".katex-display")).not.toBeNull(), LAZY_MODULE);
    expect(reply.children[2].textContent!.trim()).toBe("after");
  });

  it("shows a formula that does not parse in the error style, and refuses untrusted commands", async () => {
    const reply = rendered("bad $\\frac{a$ and $\\href{javascript:alert(1)}{x}$ end");
    await vi.waitFor(() => expect(reply.querySelectorAll(".katex-error, .katex")).toHaveLength(2), LAZY_MODULE);
    const error = reply.querySelector<HTMLElement>(".katex-error")!;
    expect(error.title).not.toBe("");
    expect(reply.querySelector("a")).toBeNull();
  });
});

describe("renderReply: code", () => {
  it("colours a growing code block once its fence has closed, and not again", async () => {
    const reply = document.createElement("div");
    document.body.append(reply);
    R.renderReply(reply, "Here:\n\n```js\nconst answer", true);
    const open = reply.children[1];
    expect(open.querySelector("code")!.textContent).toBe("const answer\n");
    expect(open.querySelector("button.code-copy")!.textContent).toBe("Copy");
    await new Promise((done) => setTimeout(done, 50));
    expect(open.querySelector("code span")).toBeNull();

    R.renderReply(reply, "Here:\n\n```js\nconst answer = 42;\n```", true);
    const closed = reply.children[1];
    expect(closed).not.toBe(open);
    await vi.waitFor(() => expect(closed.querySelector("code .hljs-keyword")!.textContent).toBe("const"), LAZY_MODULE);

    R.renderReply(reply, "Here:\n\n```js\nconst answer = 42;\n```\n\nDone", true);
    R.renderReply(reply, "Here:\n\n```js\nconst answer = 42;\n```\n\nDone.", false);
    expect(reply.children[1]).toBe(closed);
    expect(closed.querySelectorAll("button.code-copy")).toHaveLength(1);
    expect(reply.children[2].textContent!.trim()).toBe("Done.");
  });

  it("colours an unclosed block when streaming ends", async () => {
    const reply = rendered("```python\ndef f(): pass", false);
    await vi.waitFor(() => expect(reply.querySelector("code .hljs-keyword")).not.toBeNull(), LAZY_MODULE);
  });

  it.each([
    ["a longer closing fence", "~~~~js\nlet x\n~~~~~~   "],
    ["an indented closing fence", "```js\nlet x\n   ```"],
  ])("takes %s as closing", async (_, markdown) => {
    const reply = rendered(markdown, true);
    await vi.waitFor(() => expect(reply.querySelector("code .hljs-keyword")).not.toBeNull(), LAZY_MODULE);
  });

  it.each([
    ["a shorter closing fence", "````js\nlet x\n```"],
    ["a fence of the other character", "```js\nlet x\n~~~"],
    ["a fence with text after it", "```js\nlet x\n``` x"],
  ])("keeps waiting after %s", async (_, markdown) => {
    const reply = rendered(markdown, true);
    await new Promise((done) => setTimeout(done, 50));
    expect(reply.querySelector("code span")).toBeNull();
  });

  it("leaves code of an unknown language plain", async () => {
    const reply = rendered("```klingon\nqapla'\n```");
    await new Promise((done) => setTimeout(done, 50));
    expect(reply.querySelector("code")!.innerHTML).toBe("qapla'\n");
  });

  it("copies the code without its last line break and says so for a while", async () => {
    const writeText = vi.fn(async (_text: string) => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const reply = rendered("```\nline 1\nline 2\n\n```");
    const button = reply.querySelector<HTMLButtonElement>("button.code-copy")!;
    vi.useFakeTimers();
    button.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(button.textContent).toBe("Copied");
    expect(writeText).toHaveBeenCalledWith("line 1\nline 2\n");
    vi.advanceTimersByTime(1499);
    expect(button.textContent).toBe("Copied");
    vi.advanceTimersByTime(1);
    expect(button.textContent).toBe("Copy");
  });
});

describe("renderReply: where lines break", () => {
  // Korean and Japanese keep their words whole, Chinese breaks anywhere,
  // whatever the language of the page around them.
  it.each([
    ["en", "질문이 있으면 언제든지 물어보세요.", "keep-all"],
    ["en", "何かあれば、いつでも聞いてくださいね。", "keep-all"],
    ["ko", "有问题随时问我。", "normal"],
    ["zh-CN", "안녕하세요, 무엇을 도와드릴까요?", "keep-all"],
  ])("in a page of %s, %j breaks with word-break %s", (lang, text, wordBreak) => {
    document.documentElement.lang = lang;
    const container = document.createElement("div");
    document.body.append(container);
    R.renderReply(container, `${text}\n\nAnd a line in English.`);
    const [block, english] = [...container.children] as HTMLElement[];
    expect(getComputedStyle(block).wordBreak).toBe(wordBreak);
    expect(english.dataset.script).toBeUndefined();
    container.remove();
    document.documentElement.lang = "";
  });
});

describe("renderReply: incremental rendering", () => {
  it("rebuilds only the blocks that changed and drops the extra ones", () => {
    const reply = rendered("one\n\ntwo\n\nthree");
    const [one, two, three] = [...reply.children];
    R.renderReply(reply, "one\n\ntwo!\n\nthree");
    expect(reply.children[0]).toBe(one);
    expect(reply.children[1]).not.toBe(two);
    expect(reply.children[2]).toBe(three);
    R.renderReply(reply, "one");
    expect([...reply.children]).toEqual([one]);
  });

  it("replaces plain text a page showed before with the blocks", () => {
    const reply = document.createElement("div");
    reply.textContent = "**partial";
    R.renderReply(reply, "**done**");
    expect(reply.innerHTML).toBe("<div><p><strong>done</strong></p>\n</div>");
  });

  it("survives every prefix of a streamed reply and ends as a fresh render does", () => {
    const text =
      "## Plan\n\n1. **Open** the [guide](https://e.com/g) and `read` it\n2. Then *rest*\n\n> a *quote*\n> on two lines\n\n" +
      "| k | v |\n|---|---|\n| a | 1 |\n\n```\nplain code\n```\n\n- [x] done ~~late~~\n\n<b>raw</b> ![pic](x.png) end";
    const reply = document.createElement("div");
    for (let end = 1; end <= text.length; end++) R.renderReply(reply, text.slice(0, end), true);
    R.renderReply(reply, text, false);
    expect(reply.innerHTML).toBe(rendered(text).innerHTML);
    expect(reply.querySelector("b, img, script")).toBeNull();
  }, 30_000);  // a few hundred renders in the page emulation: slow on a loaded machine
});

describe("stepsSummary", () => {
  const query = "  how   tall\nis the tower of the old town hall in the city centre today ";
  it.each<[string, Reply.Step[], string]>([
    ["no steps", [], ""],
    [
      "a skipped search and two reads",
      [
        { name: "web_search", status: "skipped", label: "Search" },
        { name: "web_read", status: "ok", label: "Read", argument: "https://a.com" },
        { name: "web_read", status: "ok", label: "Read", argument: "https://b.com" },
      ],
      "No search this time, Read 2 pages",
    ],
    [
      "a running search with a long query",
      [{ name: "web_search", status: "running", label: "Search", argument: query }],
      "Searching:  how tall is the tower of the old town hall …",
    ],
    [
      "the last running step",
      [
        { name: "web_search", status: "running", argument: "q" },
        { name: "web_read", status: "running", argument: "https://e.com/page" },
        { name: "web_search", status: "ok", argument: "r" },
      ],
      "Reading: https://e.com/page",
    ],
    ["another running tool", [{ name: "reminder_add", status: "running", label: "Setting a reminder" }], "Setting a reminder…"],
    [
      "one of each",
      [
        { name: "web_search", status: "ok" },
        { name: "web_read", status: "ok" },
        { name: "web_read", status: "failed", reason: "404" },
        { name: "memory", status: "ok", label: "Remembered" },
      ],
      "Searched once, Read 1 page, 1 page couldn't be read, Remembered",
    ],
    [
      "several searches and tools",
      [
        { name: "web_search", status: "ok" },
        { name: "web_search", status: "failed" },
        { name: "web_search", status: "ok" },
        { name: "web_read", status: "failed" },
        { name: "web_read", status: "failed" },
        { name: "memory", status: "ok", label: "Remembered" },
        { name: "library_search", status: "ok", label: "Searched the library" },
      ],
      "Searched 3 times, 2 pages couldn't be read, Used tools 2 times",
    ],
    [
      "a model that refused the tools, which is no tool used",
      [
        { name: "web_search", status: "ok" },
        { name: "tools_refused", status: "failed", label: "", reason: "tools are not supported" },
      ],
      "Searched once, Answered without tools: the model refused them (check again in Settings › Brain › Set up model)",
    ],
  ])("words %s", (_, steps, line) => {
    expect(R.stepsSummary(steps)).toBe(line);
  });

  it("cuts by characters, not UTF-16 units", () => {
    const argument = "😀".repeat(46);
    expect(R.stepsSummary([{ name: "web_search", status: "running", argument }])).toBe(
      `Searching: ${"😀".repeat(44)}…`,
    );
    expect(R.stepsSummary([{ name: "web_search", status: "running", argument: "😀".repeat(45) }])).toBe(
      `Searching: ${"😀".repeat(45)}`,
    );
  });

  it("is the text of the tool line, a button only with a handler", () => {
    const steps: Reply.Step[] = [{ name: "web_search", status: "ok" }];
    const onClick = vi.fn();
    const button = R.toolLine(steps, onClick);
    expect([button.tagName, button.className, button.textContent]).toEqual(["BUTTON", "tool-line", "Searched once"]);
    button.click();
    expect(onClick).toHaveBeenCalledOnce();
    expect(R.toolLine(steps).tagName).toBe("SMALL");
  });
});

describe("stepsList", () => {
  it("lists each step with its icon, argument, failure and pages", () => {
    const long = "a".repeat(50);
    const list = R.stepsList([
      { name: "web_search", status: "ok", label: "Search", argument: long },
      { name: "web_read", status: "ok", label: "Read", argument: "https://e.com", pages: [{ url: "https://www.e.com/x", title: "X" }] },
      { name: "web_read", status: "failed", label: "Read", argument: "https://f.com", reason: "timed out" },
      { name: "reminder_add", status: "ok", label: "Reminder" },
      { name: "library_read", status: "ok", label: "Library" },
      { name: "memory", status: "ok", label: "Memory" },
      { name: "search_history", status: "ok", label: "History" },
      { name: "weather", status: "ok", label: "Weather" },
    ]);
    const items = [...list.children] as HTMLElement[];
    expect(list.tagName).toBe("OL");
    expect(items.map((item) => item.querySelector("span[aria-hidden=true]")!.textContent)).toEqual([
      "🔍", "📄", "📄", "◷", "▤", "✎", "✎", "⚙",
    ]);
    expect(items[0].textContent).toBe(`🔍 Search · ${"a".repeat(44)}…`);
    expect(items[0].title).toBe(long);
    expect(items[1].firstChild!.nextSibling!.textContent).toBe(" Read");
    expect(items[1].title).toBe("");
    expect(items[1].querySelector(".web-sources:not(.compact) .source-title")!.textContent).toBe("X");
    expect(items[2].textContent).toBe("📄 Read · https://f.com · timed out");
    expect(items[7].textContent).toBe("⚙ Weather");
  });

  it("words a refusal of the tools in the interface language, with the service's own reason", () => {
    const [item] = R.stepsList([{ name: "tools_refused", status: "failed", label: "", reason: "tools are not supported" }]).children;
    expect(item.textContent).toBe(
      "⚙ Answered without tools: the model refused them (check again in Settings › Brain › Set up model) · tools are not supported",
    );
  });
});

describe("toolFold", () => {
  it("opens and closes, telling the page its new state", () => {
    const content = document.createElement("p");
    const onToggle = vi.fn();
    const fold = R.toolFold("Searched once", content, false, onToggle);
    const button = fold.querySelector("button")!;
    const panel = fold.querySelector<HTMLElement>(".tool-panel")!;
    const state = () => [fold.dataset.open, button.getAttribute("aria-expanded"), panel.hasAttribute("inert")];
    expect(fold.className).toBe("tool-fold");
    expect(button.textContent).toBe("Searched once");
    expect(panel.firstChild).toBe(content);
    expect(state()).toEqual(["false", "false", true]);
    button.click();
    expect(state()).toEqual(["true", "true", false]);
    button.click();
    expect(onToggle.mock.calls).toEqual([[true], [false]]);
    expect(R.toolFold("x", content, true, onToggle).dataset.open).toBe("true");
  });
});

describe("renderSources", () => {
  const sources: Reply.Source[] = [
    { url: "https://www.example.com/a b?x=1", title: "Example" },
    { url: "not a url", title: "Broken" },
    { url: "ftp://files.example.com/", title: "FTP" },
    { url: "javascript:alert(1)", title: "Script" },
    { url: "https://user:secret@example.com/", title: "Secret" },
    { url: "HTTP://News.Example.org", title: "" },
  ];

  it("links only usable web addresses, normalised", () => {
    const box = R.renderSources(sources);
    expect(box.className).toBe("web-sources");
    const links = [...box.querySelectorAll("a")];
    expect(
      links.map((link) => [
        link.getAttribute("href"),
        link.title,
        link.querySelector(".source-host")!.textContent,
        link.querySelector(".source-title")!.textContent,
        link.target,
        link.rel,
      ]),
    ).toEqual([
      ["https://www.example.com/a%20b?x=1", "https://www.example.com/a%20b?x=1", "example.com", "Example", "_blank", "noopener noreferrer"],
      ["http://news.example.org/", "http://news.example.org/", "news.example.org", "news.example.org", "_blank", "noopener noreferrer"],
    ]);
  });

  it("shows only the last source when compact", () => {
    const box = R.renderSources(sources, true);
    expect(box.className).toBe("web-sources compact");
    expect([...box.querySelectorAll("a")].map((link) => link.textContent)).toEqual(["Sourcenews.example.org"]);
    expect(R.renderSources(sources.slice(0, 2), true).children).toHaveLength(0);
  });

  it("opens a source through the host inside the shell", async () => {
    enterShell();
    answers.open_bubble_link = () => ({ ok: true, value: null });
    const link = R.renderSources([{ url: "https://e.com/x" }]).querySelector("a")!;
    const click = new MouseEvent("click", { cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(calls).toEqual([["open_bubble_link", { url: "https://e.com/x" }]]));
  });
});

describe("questionForm", () => {
  const question: Reply.Question = { id: 7, question: "Which city?", options: ["Paris", "Rome"] };

  function form() {
    const container = document.createElement("div");
    document.body.append(container);
    const fieldset = R.questionForm(container, "tok-1", question);
    const buttons = [...fieldset.querySelectorAll("button")];
    return {
      container,
      fieldset,
      options: buttons.slice(0, -1),
      submit: buttons[buttons.length - 1],
      input: fieldset.querySelector("input")!,
      error: fieldset.querySelector("small")!,
    };
  }

  beforeEach(() => enterShell());

  it("shows the question with its options and an own answer", () => {
    const { container, fieldset, options, submit, input } = form();
    expect(container.lastElementChild).toBe(fieldset);
    expect(fieldset.tagName).toBe("FIELDSET");
    expect(fieldset.dataset.questionId).toBe("7");
    expect(fieldset.querySelector("legend")!.textContent).toBe("Which city?");
    expect(options.map((button) => button.textContent)).toEqual(["Paris", "Rome"]);
    expect([submit.textContent, input.placeholder, input.maxLength]).toEqual(["Submit", "Write your own", 2000]);
  });

  it("answers with an option and goes away once the answer is taken", async () => {
    answers.answer_question = () => ({ ok: true, value: true });
    const { fieldset, options } = form();
    options[1].click();
    expect(fieldset.disabled).toBe(true);
    await vi.waitFor(() => expect(fieldset.isConnected).toBe(false));
    expect(calls).toEqual([["answer_question", { token: "tok-1", id: "7", answer: "Rome" }]]);
  });

  it("says the question is over when the host no longer waits, and stays usable", async () => {
    answers.answer_question = () => ({ ok: true, value: false });
    const { fieldset, submit, input, error } = form();
    input.value = "Oslo";
    submit.click();
    await vi.waitFor(() => expect(error.textContent).toBe("This question is over"));
    expect(fieldset.disabled).toBe(false);
    expect(fieldset.isConnected).toBe(true);

    answers.answer_question = () => ({ ok: false, value: "Error: the turn has ended" });
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", cancelable: true }));
    await vi.waitFor(() => expect(error.textContent).toBe("the turn has ended"));
    expect(calls.map(([, args]) => args.answer)).toEqual(["Oslo", "Oslo"]);
  });

  it("ignores a blank answer, Enter while composing, and answers while one is pending", async () => {
    let settle: (value: string) => void = () => {};
    const { fieldset, submit, input, options } = form();
    input.value = "  \n ";
    submit.click();
    input.value = "Lima";
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true }));
    expect(calls).toEqual([]);

    window.webkit!.messageHandlers!.tovel!.postMessage = (text: string) => {
      calls.push([JSON.parse(text).cmd, JSON.parse(text).args]);
      return new Promise<string>((resolve) => (settle = resolve));
    };
    submit.click();
    options[0].click();
    expect(calls).toHaveLength(1);
    settle(JSON.stringify({ ok: true, value: true }));
    await vi.waitFor(() => expect(fieldset.isConnected).toBe(false));
  });
});

describe("watchSpeaking", () => {
  function speaking(state: boolean): void {
    window.__TOVEL__!.event("pet-speaking", state);
  }

  it("marks the element while the pet speaks, and typing then stops the speech", async () => {
    enterShell();
    answers.stop_speech = () => ({ ok: false, value: "no speech" });
    const card = document.createElement("div");
    const input = document.createElement("textarea");
    const stop = R.watchSpeaking(card, input);
    input.dispatchEvent(new Event("input"));
    speaking(true);
    expect(card.hasAttribute("data-speaking")).toBe(true);
    input.dispatchEvent(new Event("input"));
    speaking(false);
    expect(card.hasAttribute("data-speaking")).toBe(false);
    input.dispatchEvent(new Event("input"));
    await vi.waitFor(() => expect(calls).toEqual([["stop_speech", {}]]));

    stop();
    speaking(true);
    expect(card.hasAttribute("data-speaking")).toBe(false);
  });

  it("does nothing outside the shell", () => {
    const card = document.createElement("div");
    R.watchSpeaking(card, document.createElement("input"));
    speaking(true);
    expect(card.hasAttribute("data-speaking")).toBe(false);
    speaking(false);
  });
});
