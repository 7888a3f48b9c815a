// The script side of the page's boundary (PageMessages.h): the JSON texts
// that cross into and out of the module's memory.
Module.zarvoRead = (pointer) => JSON.parse(UTF8ToString(pointer));
// A text the module returned, freed once read.
Module.zarvoTake = (pointer) => {
  try { return Module.zarvoRead(pointer); } finally { _free(pointer); }
};
// A text for the module, which frees it.
Module.zarvoGive = (value) => {
  const text = JSON.stringify(value);
  const size = lengthBytesUTF8(text) + 1;
  const pointer = _malloc(size);
  stringToUTF8(text, pointer, size);
  return pointer;
};
