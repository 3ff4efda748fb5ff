'use strict';
// Text made of words and numbers, different for every seed: Deflate at
// level 1 makes about a third of it, and it takes BZip2 a real effort.
function wordText(size, seed) {
  const words = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel'];
  const parts = [];
  let state = seed + 1;
  let length = 0;
  while (length < size) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    const word = `${words[state % 8]}${(state >>> 20).toString(36)} `;
    parts.push(word);
    length += word.length;
  }
  return Buffer.from(parts.join('')).subarray(0, size);
}

module.exports = { wordText };
