"""The end-to-end cases of qrw5-setup and what they share; wizard_e2e.py
beside this package is the program that runs them."""
