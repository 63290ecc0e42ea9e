import { test } from "node:test";
import assert from "node:assert/strict";
import {
  identicalKeys, identicalSummary, groupSummary, matchRange, memberHint, moveKeeper, removalOutcome, removeConfirm,
  resetReview, similarReviews, similarSummary, toggleMember,
} from "../../../../desktop/ui/pages/dedupe_model.js";

const card = (key, extra = {}) => ({ key, preview: "p" + key, device: "d", ts: 0, pinned: false, ...extra });

test("a capped identical report names the totals and removes every key", () => {
  const report = {
    identical: Array.from({ length: 200 }, (_, i) => ({ keep: card("k" + i), remove: [card("r" + i)] })),
    identicalMore: 50,
    identicalRemovableTotal: 1240,
    identicalRemoveKeys: Array.from({ length: 1240 }, (_, i) => "x" + i),
  };
  const v = identicalSummary(report);
  assert.equal(v.summary, "1,240 clips can be removed across 250 groups (showing the first 200). The newest of each stays; pinned clips always stay.");
  assert.equal(v.button.label, "Remove 1,240 duplicates");
  assert.equal(v.moreNote, "50 more group(s) are not shown; remove these and scan again.");
  assert.equal(identicalKeys(report).length, 1240);
});

test("identical summaries without a cap, and with nothing found", () => {
  const one = { identical: [{ keep: card("a"), remove: [card("b")] }] };
  assert.equal(identicalSummary(one).summary, "1 group, 1 clip can be removed. The newest of each stays; pinned clips always stay.");
  assert.equal(identicalSummary(one).button.label, "Remove 1 duplicate");
  assert.deepEqual(identicalKeys(one), ["b"]);
  assert.equal(groupSummary(one.identical[0]), "pa (2 copies, newest stays)");
  assert.equal(identicalSummary({ identical: [] }).summary, "No identical clips.");
  assert.equal(identicalSummary({ identical: [] }).button, null);
});

test("similar review: pinned members are never selected, keeper moves and resets", () => {
  const report = { similar: [{ keep: card("k", { len: 10 }), others: [card("a", { len: 9, score: 97 }), card("p", { pinned: true, score: 95 })] }] };
  const [rev] = similarReviews(report);
  assert.deepEqual([...rev.selected], ["a"]);
  toggleMember(rev, "p", true);
  assert.deepEqual([...rev.selected], ["a"], "a pinned box cannot be ticked");
  moveKeeper(rev, "p");
  assert.equal(rev.keepKey, "p");
  assert.deepEqual([...rev.selected].sort(), ["a", "k"]);
  rev.selected.clear();
  resetReview(rev);
  assert.equal(rev.keepKey, "k");
  assert.deepEqual([...rev.selected], ["a"]);
  assert.equal(matchRange(rev), "95-97% match with the kept clip");
});

test("a group whose other members are all pinned starts with nothing selected", () => {
  const [rev] = similarReviews({ similar: [{ keep: card("k"), others: [card("p", { pinned: true })] }] });
  assert.equal(rev.selected.size, 0);
});

test("member hints against the keeper", () => {
  const keeper = { len: 20 };
  assert.deepEqual(memberHint({ relation: "similar", score: 96 }, keeper), { text: "96% match", tail: "" });
  assert.equal(memberHint({ relation: "extends", len: 20, score: 99 }, keeper).text, "99% match - Same text, different spacing");
  assert.equal(memberHint({ relation: "extends", len: 19 }, keeper).text, "Shorter by 1 character");
  assert.equal(memberHint({ relation: "extends", len: 25, diffTail: "…end" }, keeper).text, "Longer by 5 characters");
  assert.equal(memberHint({ relation: "extends", len: 25, diffTail: "…end" }, keeper).tail, "…end");
});

test("similar summaries carry the skipped note", () => {
  assert.equal(similarSummary([], 90, 0), "No similar clips at 90%. Try a lower similarity.");
  assert.equal(similarSummary([{}], 90, 1), "1 group 1 text clip was too large for the similarity scan.");
  assert.equal(similarSummary([{}, {}], 90, 3), "2 groups 3 text clips were too large for the similarity scan.");
});

test("removal texts", () => {
  assert.deepEqual(removeConfirm(1, true), { title: "Remove 1 clip?", body: "This removes them from all your devices." });
  assert.equal(removeConfirm(3, false).body, "This removes them from this device only.");
  assert.deepEqual(removalOutcome({ deleted: 3, failed: 1 }, 4), { failure: true, text: "Removed 3 clips; 1 could not be removed." });
  assert.deepEqual(removalOutcome(null, 2), { failure: false, text: "Removed 2 clips." });
  assert.deepEqual(removalOutcome({ deleted: 1, failed: 0 }, 1), { failure: false, text: "Removed 1 clip." });
});
