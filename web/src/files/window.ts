// The file-drop page opened on its own (index.html?files): the scene fills
// the window, without the pet, and files from the phone fly into it.
import { invoke, listen } from "../bridge";
import { watchPhoneArrivals } from "./arrivals";
import { mountFileScene, type FileHost } from "./scene";

export async function mountFiles(root: HTMLElement, host: FileHost = { invoke, listen }): Promise<void> {
  document.documentElement.classList.add("file-transfer-window");
  const scene = await mountFileScene(root, { host });
  watchPhoneArrivals(root, root, scene.receive, host);
}
