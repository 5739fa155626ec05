// tests of the loader come here
