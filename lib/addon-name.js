'use strict';
// The addon's file name: zarvik.<platform>-<arch>[-gnu|-musl].node, the
// convention the prebuilt-addon ecosystem uses ("zarvik.darwin-arm64.node").
function addonFileName() {
  let triple = `${process.platform}-${process.arch}`;
  if (process.platform === 'linux') {
    const report = process.report?.getReport?.();
    const glibc = report?.header?.glibcVersionRuntime;
    triple += glibc ? '-gnu' : '-musl';
  }
  return `zarvik.${triple}.node`;
}
module.exports = { addonFileName };
