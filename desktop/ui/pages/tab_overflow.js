// The tab bar on one row at any width: the tabs that do not fit leave the row for the "More"
// menu at its end, in their order, and the active tab always stays on the row (the one opened
// from the menu, the tray or a link takes the place of the last tab that fits).
import { $, setHidden } from "./bridge.js";

const OVERFLOW = "nav-overflow";
let activateByName = () => {};
let fitPending = false;
// What the last fit was made from: a fit measures with every tab and "More" put back on the row,
// which lays out and repaints the bar, so a call whose row, tabs and fonts are as they were (a
// resize observer's or a count's word that moved nothing) leaves the bar alone.
let lastFit = "";

const tabs = () => [...document.querySelectorAll("nav [role=tab]")].filter((b) => b.style.display !== "none" && !b.hidden);
const menuOpen = () => !$("nav-more-menu").hidden;

// Which tabs stay on the row: the first ones in order whose widths fit in `room`, with the active
// one kept whatever its place; `moreWidth` is held back once any tab has to leave.
export function tabsOnRow(widths, activeIndex, room, moreWidth) {
  const total = widths.reduce((a, w) => a + w, 0);
  if (total <= room) return widths.map(() => true);
  const budget = room - moreWidth;
  const keep = widths.map(() => false);
  let used = 0;
  if (activeIndex >= 0) {
    keep[activeIndex] = true;
    used = widths[activeIndex];
  }
  for (let i = 0; i < widths.length; i++) {
    if (i === activeIndex) continue;
    if (used + widths[i] > budget) break;
    keep[i] = true;
    used += widths[i];
  }
  return keep;
}

// Measures every tab at its natural width and moves the ones that do not fit to the menu. Runs in
// one task, so no frame shows the row in between.
export function fitTabs() {
  const nav = document.querySelector("nav");
  const row = $("tab-row");
  const more = $("nav-more");
  if (!nav || !row || !more) return;
  const style = getComputedStyle(nav);
  // A pixel held back: the widths are fractions, and a sum that rounds over would push the last tab out.
  const room = nav.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 1;
  if (room <= 0) return;  // the running pane is not shown
  const list = tabs();
  const fit = JSON.stringify([
    room,
    document.fonts ? document.fonts.status : "",
    menuOpen(),
    list.map((b) => [b.dataset.tab, b.textContent, b.classList.contains("active")]),
  ]);
  if (fit === lastFit) return;
  lastFit = fit;
  for (const b of document.querySelectorAll("nav [role=tab]")) b.classList.remove(OVERFLOW);
  more.hidden = false;
  const moreWidth = more.getBoundingClientRect().width;
  const widths = list.map((b) => b.getBoundingClientRect().width);
  const keep = tabsOnRow(
    widths,
    list.findIndex((b) => b.classList.contains("active")),
    room,
    moreWidth,
  );
  list.forEach((b, i) => {
    if (!keep[i]) b.classList.add(OVERFLOW);
  });
  const left = list.filter((b, i) => !keep[i]);
  more.hidden = left.length === 0;
  // A count on a tab in the menu (files waiting) shows on the button too.
  const count = left.reduce((n, b) => n + (parseInt(b.querySelector(".badge")?.textContent || "0", 10) || 0), 0);
  const badge = $("nav-more-badge");
  const text = count ? String(count) : "";
  if (badge.textContent !== text) badge.textContent = text;
  setHidden(badge, !count);
  if (menuOpen()) {
    if (left.length) fillMenu(left);
    else closeMenu(false);
  }
}

// After the browser has drawn what changed: a fit inside a resize observer's callback would
// resize what it observes.
function fitSoon() {
  if (fitPending) return;
  fitPending = true;
  requestAnimationFrame(() => {
    fitPending = false;
    fitTabs();
  });
}

function fillMenu(left) {
  const menu = $("nav-more-menu");
  menu.replaceChildren(
    ...left.map((tab) => {
      const item = document.createElement("button");
      item.type = "button";
      item.setAttribute("role", "menuitem");
      item.tabIndex = -1;
      item.dataset.tab = tab.dataset.tab;
      for (const n of tab.childNodes) item.append(n.cloneNode(true));
      item.addEventListener("click", () => {
        closeMenu(false);
        activateByName(tab.dataset.tab);
        tab.focus();
      });
      return item;
    }),
  );
}

function openMenu() {
  const left = tabs().filter((b) => b.classList.contains(OVERFLOW));
  if (!left.length) return;
  fillMenu(left);
  $("nav-more-menu").hidden = false;
  $("nav-more").setAttribute("aria-expanded", "true");
  $("nav-more-menu").querySelector("[role=menuitem]").focus();
}

function closeMenu(refocus) {
  $("nav-more-menu").hidden = true;
  $("nav-more").setAttribute("aria-expanded", "false");
  if (refocus) $("nav-more").focus();
}

function menuKeys(ev) {
  const items = [...$("nav-more-menu").querySelectorAll("[role=menuitem]")];
  const i = items.indexOf(document.activeElement);
  let next = null;
  if (ev.key === "ArrowDown") next = items[(i + 1) % items.length];
  else if (ev.key === "ArrowUp") next = items[(i - 1 + items.length) % items.length];
  else if (ev.key === "Home") next = items[0];
  else if (ev.key === "End") next = items[items.length - 1];
  else if (ev.key === "Escape") {
    ev.preventDefault();
    ev.stopPropagation();
    closeMenu(true);
    return;
  } else if (ev.key === "Tab") {
    closeMenu(false);
    return;
  }
  if (!next) return;
  ev.preventDefault();
  next.focus();
}

// `activate(name)`: what a click on that tab does.
export function wireTabOverflow(activate) {
  activateByName = activate;
  const more = $("nav-more");
  more.addEventListener("click", () => (menuOpen() ? closeMenu(false) : openMenu()));
  more.addEventListener("keydown", (ev) => {
    if (ev.key === "ArrowDown" && !menuOpen()) {
      ev.preventDefault();
      openMenu();
    }
  });
  $("nav-more-menu").addEventListener("keydown", menuKeys);
  document.addEventListener("click", (ev) => {
    if (menuOpen() && ev.target instanceof Node && !$("nav-more").contains(ev.target) && !$("nav-more-menu").contains(ev.target))
      closeMenu(false);
  });
  // The row's width, a tab shown or hidden (Shared files, Folder sync, Control) or a count on a tab.
  new ResizeObserver(fitSoon).observe(document.querySelector("nav"));
  new MutationObserver(fitSoon).observe($("tab-row"), {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: ["style", "hidden"],
  });
  if (document.fonts) document.fonts.ready.then(fitSoon, () => {});
  fitTabs();
}
