// Share links: the program, its input and its switches travel in the URL's
// fragment, which the browser never sends to a server.

function toBase64Url(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(text) {
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

export function shareFragment({ program, input, switches }) {
  const parts = [`p=${toBase64Url(program)}`];
  if (input.length > 0) parts.push(`i=${toBase64Url(input)}`);
  if (switches) parts.push(`s=${encodeURIComponent(switches)}`);
  return '#' + parts.join('&');
}

// What a fragment carries, or null when it holds no program. A damaged
// fragment counts as none rather than loading half a program.
export function readFragment(hash) {
  const fields = new URLSearchParams(hash.replace(/^#/, ''));
  if (!fields.has('p')) return null;
  try {
    return {
      program: fromBase64Url(fields.get('p')),
      input: fromBase64Url(fields.get('i') ?? ''),
      switches: fields.get('s') ?? '',
    };
  } catch {
    return null;
  }
}
