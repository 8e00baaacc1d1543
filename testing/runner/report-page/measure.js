// Marks with data-overflow every element of the page whose text does not
// fit: an HTML box whose content is wider or taller than the box, an SVG
// text outside its picture or over another text. The body's data-measured
// counts what was measured, so that a script that never ran is seen; its
// data-visible-text is the page's text as rendered (what a screenshot or a
// printout shows, no tooltip).
(function () {
  let measured = 0;
  const mark = (el, why) => el.setAttribute('data-overflow', (el.getAttribute('data-overflow') || '') + why + ' ');
  const describe = (el) => el.tagName + ' "' + el.textContent.trim().slice(0, 40) + '"';
  for (const el of document.querySelectorAll('body *')) {
    if (el instanceof SVGElement) continue;
    const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    if (!ownText || getComputedStyle(el).display === 'inline') continue;
    ++measured;
    if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)
      mark(el, 'overflows:' + describe(el));
  }
  for (const svg of document.querySelectorAll('svg')) {
    const frame = svg.getBoundingClientRect();
    const texts = [...svg.querySelectorAll('text')];
    const boxes = texts.map((t) => t.getBoundingClientRect());
    texts.forEach((t, i) => {
      ++measured;
      const b = boxes[i];
      if (b.left < frame.left - 0.5 || b.right > frame.right + 0.5 || b.top < frame.top - 0.5 || b.bottom > frame.bottom + 0.5)
        mark(t, 'outside-picture:' + describe(t));
      for (let j = 0; j < i; ++j) {
        const o = boxes[j];
        const w = Math.min(b.right, o.right) - Math.max(b.left, o.left);
        const h = Math.min(b.bottom, o.bottom) - Math.max(b.top, o.top);
        if (w > 0.5 && h > 0.5) mark(t, 'covers:' + describe(t) + '/' + describe(texts[j]));
      }
    });
  }
  if (document.documentElement.scrollWidth > window.innerWidth + 1)
    mark(document.body, 'page-wider-than-window:' + document.documentElement.scrollWidth);
  document.body.setAttribute('data-visible-text', document.body.innerText);
  document.body.setAttribute('data-measured', String(measured));
})();
