// The find-duplicates window's review rules over a scan report: summaries, the keeper and
// selection of each similar group, member hints and the removal texts.
import { groupThousands } from "./format.js";

export const THRESHOLDS = [0, 99, 95, 90, 85, 80];

const plural = (n, one, many) => (n === 1 ? one : many);

export function identicalKeys(report) {
  const all = Array.isArray(report.identicalRemoveKeys) ? report.identicalRemoveKeys : [];
  if (all.length > 0) return all.slice();
  const groups = Array.isArray(report.identical) ? report.identical : [];
  return groups.flatMap((g) => (g.remove || []).map((c) => c.key));
}

export function identicalSummary(report) {
  const groups = Array.isArray(report.identical) ? report.identical : [];
  const removable = identicalKeys(report).length;
  const total = Math.max(Number(report.identicalRemovableTotal) || 0, removable);
  const more = Number(report.identicalMore) || 0;
  if (groups.length === 0) return { summary: "No identical clips.", button: null, moreNote: null };
  let summary;
  if (more > 0) {
    summary =
      groupThousands(total) +
      " clips can be removed across " +
      groupThousands(groups.length + more) +
      " groups (showing the first " +
      groupThousands(groups.length) +
      "). The newest of each stays; pinned clips always stay.";
  } else {
    summary =
      groupThousands(groups.length) +
      plural(groups.length, " group, ", " groups, ") +
      groupThousands(removable) +
      plural(removable, " clip can be removed. ", " clips can be removed. ") +
      "The newest of each stays; pinned clips always stay.";
  }
  return {
    summary,
    button: { label: "Remove " + groupThousands(total) + plural(total, " duplicate", " duplicates"), disabled: removable === 0 },
    moreNote: more > 0 ? groupThousands(more) + " more group(s) are not shown; remove these and scan again." : null,
  };
}

export function groupSummary(group) {
  const copies = 1 + (group.remove || []).length;
  return String(group.keep.preview ?? "") + " (" + copies + " copies, newest stays)";
}

function initialSelection(members, keepKey) {
  return new Set(members.filter((m) => m.key !== keepKey && !m.pinned).map((m) => m.key));
}

export function similarReviews(report) {
  const groups = Array.isArray(report.similar) ? report.similar : [];
  return groups.map((g) => {
    const members = [g.keep, ...(g.others || [])];
    return { keepKey: g.keep.key, proposedKey: g.keep.key, members, selected: initialSelection(members, g.keep.key) };
  });
}

export function moveKeeper(review, key) {
  review.keepKey = key;
  review.selected = initialSelection(review.members, key);
}

export function resetReview(review) {
  review.keepKey = review.proposedKey;
  review.selected = initialSelection(review.members, review.proposedKey);
}

export function toggleMember(review, key, on) {
  const m = review.members.find((x) => x.key === key);
  if (!m || m.pinned || key === review.keepKey) return;
  if (on) review.selected.add(key);
  else review.selected.delete(key);
}

export function selectedSimilarKeys(reviews) {
  return reviews.flatMap((r) => [...r.selected]);
}

export function skippedNote(skipped) {
  const n = Number(skipped) || 0;
  if (n === 0) return "";
  return " " + groupThousands(n) + plural(n, " text clip was too large for the similarity scan.", " text clips were too large for the similarity scan.");
}

export function similarSummary(reviews, threshold, skipped) {
  if (reviews.length === 0) return "No similar clips at " + threshold + "%. Try a lower similarity." + skippedNote(skipped);
  return groupThousands(reviews.length) + plural(reviews.length, " group", " groups") + skippedNote(skipped);
}

// The hint under a member, against the current keeper; `tail` is drawn apart as monospace.
export function memberHint(member, keeper) {
  const hasScore = typeof member.score === "number";
  if (member.relation === "similar") return { text: (hasScore ? member.score : 0) + "% match", tail: member.diffTail || "" };
  const prefix = hasScore ? member.score + "% match - " : "";
  const n = (Number(keeper.len) || 0) - (Number(member.len) || 0);
  const unit = (k) => (Math.abs(k) === 1 ? " character" : " characters");
  let body;
  if (n === 0) body = "Same text, different spacing";
  else if (n > 0) body = "Shorter by " + n + unit(n);
  else body = "Longer by " + Math.abs(n) + unit(n);
  return { text: prefix + body, tail: member.diffTail || "" };
}

export function matchRange(review) {
  const scores = review.members
    .filter((m) => m.key !== review.keepKey && typeof m.score === "number")
    .map((m) => m.score);
  if (scores.length === 0) return "";
  const lo = Math.min(...scores);
  const hi = Math.max(...scores);
  return (lo === hi ? lo + "%" : lo + "-" + hi + "%") + " match with the kept clip";
}

export function removeConfirm(count, everywhere) {
  return {
    title: "Remove " + groupThousands(count) + plural(count, " clip?", " clips?"),
    body: everywhere ? "This removes them from all your devices." : "This removes them from this device only.",
  };
}

export function removalOutcome(answer, keyCount) {
  const removed = answer && typeof answer.deleted === "number" ? answer.deleted : keyCount;
  const failed = answer && typeof answer.failed === "number" ? answer.failed : 0;
  if (failed > 0) {
    return {
      failure: true,
      text: "Removed " + groupThousands(removed) + plural(removed, " clip; ", " clips; ") + groupThousands(failed) + " could not be removed.",
    };
  }
  return { failure: false, text: "Removed " + groupThousands(removed) + plural(removed, " clip.", " clips.") };
}

export function failureText(failure) {
  if (failure && typeof failure.message === "string" && failure.message) return failure.message;
  if (typeof failure === "string" && failure) return failure;
  return "Something went wrong on our side.";
}
