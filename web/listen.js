// The listening panel (filled in below).
export class Listening {
  constructor({kestroPage, elements}) {
    this.kestroPage = kestroPage;
    this.$ = elements;
    this.entry = null;
  }

  load(entry) {
    this.entry = entry;
    this.$('listen').hidden = false;
  }
}
