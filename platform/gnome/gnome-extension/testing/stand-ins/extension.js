// A stand-in for the shell's extensions/extension.js: the base class a module
// extension extends, made with the extension's metadata.
export class Extension {
    constructor(metadata) { this.metadata = metadata; }
    get uuid() { return this.metadata.uuid; }
    get path() { return this.metadata.path; }
}
