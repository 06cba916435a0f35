// Packs the four agent skills into a C++ source, so the program carries
// every skill file it installs. Files that must be identical (the shared
// delivery script, the licence texts, the edge clean-up script) are checked
// here and stored once.
// The teach skill's copy of the teaching contract is not kept in the skills
// folder: it is packed from the host's own contract file, byte for byte.
// usage: node gen-skills.mjs <skills folder> <output .cpp> <teaching contract>
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';

// Every file of every skill, in the order they are written. A missing file
// fails the build; anything else in the folders is not packed.
const FILES = [
  'dress-desktop-pet/SKILL.md',
  'dress-desktop-pet/references/presets.md',
  'dress-desktop-pet/references/prompts.md',
  'dress-desktop-pet/scripts/deliver.py',
  'dress-desktop-pet/scripts/dress.py',
  'find-pet-tool/SKILL.md',
  'find-pet-tool/catalog.json',
  'find-pet-tool/scripts/tool_card.py',
  'make-desktop-pet/LICENSE',
  'make-desktop-pet/NOTICE.md',
  'make-desktop-pet/SKILL.md',
  'make-desktop-pet/agents/openai.yaml',
  'make-desktop-pet/references/export.md',
  'make-desktop-pet/references/official-index.md',
  'make-desktop-pet/references/other-ai-image-inputs.md',
  'make-desktop-pet/references/runtime-contract.json',
  'make-desktop-pet/references/work-row-laptop-original.md',
  'make-desktop-pet/references/work-row-laptop.md',
  'make-desktop-pet/references/workflow.md',
  'make-desktop-pet/scripts/behavior.py',
  'make-desktop-pet/scripts/deliver.py',
  'make-desktop-pet/scripts/export_pet.py',
  'make-desktop-pet/scripts/hatch.py',
  'make-desktop-pet/scripts/preview_atlas.py',
  'make-desktop-pet/scripts/project.py',
  'make-desktop-pet/scripts/quality.py',
  'make-desktop-pet/scripts/register_states.py',
  'make-desktop-pet/scripts/work_row.py',
  'make-desktop-pet/vendor/hatch-pet/LICENSE',
  'make-desktop-pet/vendor/hatch-pet/SKILL.md',
  'make-desktop-pet/vendor/hatch-pet/references/acceptance-criteria.md',
  'make-desktop-pet/vendor/hatch-pet/references/animation-rows.md',
  'make-desktop-pet/vendor/hatch-pet/references/agent-pet-contract.md',
  'make-desktop-pet/vendor/hatch-pet/references/look-direction.md',
  'make-desktop-pet/vendor/hatch-pet/references/qa-rubric.md',
  'make-desktop-pet/vendor/hatch-pet/references/worker-prompts.md',
  'make-desktop-pet/vendor/hatch-pet/scripts/assemble_extended_atlas.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/combine_direction_blind_verdicts.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/compose_atlas.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/compose_cardinal_anchor_strip.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/derive_running_left_from_running_right.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/despill_chroma_edges.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/extract_cardinal_anchors.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/extract_strip_frames.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/inspect_frames.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/make_contact_sheet.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/make_direction_blind_qa_sheet.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/make_direction_qa_sheet.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/measure_direction_continuity.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/prepare_pet_run.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/render_animation_previews.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/validate_atlas.py',
  'make-desktop-pet/vendor/hatch-pet/scripts/validate_direction_blind_verdicts.py',
  'teach-desktop-pet/LICENSE',
  'teach-desktop-pet/NOTICE.md',
  'teach-desktop-pet/SKILL.md',
  'teach-desktop-pet/agents/openai.yaml',
  'teach-desktop-pet/references/actions.md',
  'teach-desktop-pet/references/edit-actions.md',
  'teach-desktop-pet/references/rules.md',
  'teach-desktop-pet/references/teaching-contract.json',
  'teach-desktop-pet/scripts/action_edit.py',
  'teach-desktop-pet/scripts/deliver.py',
  'teach-desktop-pet/scripts/teach.py',
  'teach-desktop-pet/vendor/LICENSE',
  'teach-desktop-pet/vendor/despill_chroma_edges.py',
];

// Groups of paths that carry one and the same file.
const SAME = [
  ['make-desktop-pet/scripts/deliver.py', 'dress-desktop-pet/scripts/deliver.py', 'teach-desktop-pet/scripts/deliver.py'],
  ['make-desktop-pet/LICENSE', 'make-desktop-pet/vendor/hatch-pet/LICENSE', 'teach-desktop-pet/LICENSE', 'teach-desktop-pet/vendor/LICENSE'],
  ['make-desktop-pet/vendor/hatch-pet/scripts/despill_chroma_edges.py', 'teach-desktop-pet/vendor/despill_chroma_edges.py'],
];

const CONTRACT = 'teach-desktop-pet/references/teaching-contract.json';

const [dir, out, contract] = process.argv.slice(2);
const contents = new Map(FILES.map((path) => [path, readFileSync(path === CONTRACT ? contract : join(dir, path))]));
for (const path of FILES) {
  if (path.endsWith('.json')) JSON.parse(contents.get(path).toString('utf8'));
}
for (const group of SAME) {
  for (const path of group.slice(1)) {
    if (!contents.get(path).equals(contents.get(group[0]))) {
      throw new Error(`${path} must be the same file as ${group[0]}`);
    }
  }
}

// One array per distinct content.
const blobs = [];
const blobOf = new Map();
for (const path of FILES) {
  const key = contents.get(path).toString('base64');
  if (!blobOf.has(key)) {
    blobOf.set(key, blobs.length);
    blobs.push(contents.get(path));
  }
}
const body = blobs
  .map((bytes, i) => {
    const hex = Array.from(bytes, (b) => '0x' + b.toString(16).padStart(2, '0'));
    // An empty file still needs one element; its size stays 0.
    return `static const unsigned char blob${i}[] = {${hex.length ? hex.join(',') : '0'}};\n`;
  })
  .join('');
const rows = FILES.map((path) => {
  const i = blobOf.get(contents.get(path).toString('base64'));
  const size = contents.get(path).length;
  return `  {"${path}", std::string_view(reinterpret_cast<const char*>(blob${i}), ${size})},`;
}).join('\n');
const source = `// Generated by scripts/gen-skills.mjs; do not edit.
#include "pets/skills.hpp"

namespace tovel {
namespace {
${body}
const SkillFile files[] = {
${rows}
};
}  // namespace
std::span<const SkillFile> builtin_skill_files() { return files; }
}  // namespace tovel
`;
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, source);
