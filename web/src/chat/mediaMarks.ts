// The media marks that stored questions and topic titles begin with: the
// host stores "［截图］", "［图片］" and "［文件：…］" in one form whatever
// the interface language (older data in every language's form), and the
// pages show them in the page's own language, as chips or as labels.
import { t } from "../i18n/language";

// The marks in the form of every interface language, so a text stored in
// one language reads in the page's own.
const SNIP_MARKS = ["［截图］", "［截圖］", "[Screenshot]", "[スクリーンショット]", "[스크린샷]"];
const IMAGE_MARKS = ["［图片］", "［圖片］", "[Image]", "[画像]", "[이미지]"];
const FILE_MARK = /^(?:［(?:文件|檔案)：([^］]*)］|\[(?:File|ファイル|파일):\s*([^\]]*)\])/;
const NO_SPACE_BEFORE = /^[.,!?;:，。！？；：]/;

function stripMark(text: string, marks: readonly string[]): [boolean, string] {
  const mark = marks.find((candidate) => text.startsWith(candidate));
  return mark === undefined ? [false, text] : [true, text.slice(mark.length)];
}

export interface MediaPrefix {
  hadSnip: boolean;
  hadImage: boolean;
  files?: string[];
  rest: string;
}

// Splits the marks off a stored question, for a page that shows them as
// chips. The screenshot mark counts only for a turn that kept a picture.
export function splitMediaPrefix(text: string, withSnip: boolean): MediaPrefix {
  let rest = text;
  let hadSnip = false;
  if (withSnip) [hadSnip, rest] = stripMark(rest, SNIP_MARKS);
  let hadImage: boolean;
  [hadImage, rest] = stripMark(rest, IMAGE_MARKS);
  const result: MediaPrefix = { hadSnip, hadImage, rest };
  const files = FILE_MARK.exec(rest);
  if (files) {
    result.files = (files[1] ?? files[2] ?? "").split("、").map((name) => name.trim()).filter((name) => name !== "");
    rest = rest.slice(files[0].length);
  }
  result.rest = rest;
  return result;
}

// The text with its marks as labels of the interface language.
export function localizeMediaMarks(text: string): string {
  let rest = text;
  let marks = "";
  let found: boolean;
  [found, rest] = stripMark(rest, SNIP_MARKS);
  if (found) marks += t("host.topicMedia.snip");
  [found, rest] = stripMark(rest, IMAGE_MARKS);
  if (found) marks += t("host.topicMedia.image");
  const files = FILE_MARK.exec(rest);
  if (files) {
    marks += t("host.topicMedia.file", { name: (files[1] ?? files[2] ?? "").trim() });
    rest = rest.slice(files[0].length);
  }
  if (marks === "") return text;
  rest = rest.replace(/^\s+/, "");
  if (rest === "") return marks;
  return marks.endsWith("］") || NO_SPACE_BEFORE.test(rest) ? marks + rest : `${marks} ${rest}`;
}
