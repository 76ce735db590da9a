// File names as the page gives them to kestro and offers them for download.

// A module's ".pt3" (any case) gives way to the output's extension, as
// kestro-batch names its outputs; any other name keeps itself whole.
export function outputName(name, extension) {
  return (/\.pt3$/i.test(name) ? name.slice(0, -4) : name) + extension;
}

// Is this a PT3 module by its name?
export function isPt3Name(name) {
  return /\.pt3$/i.test(name);
}
